import { describe, expect, it, vi } from 'vitest';
import { serverBaseUrl, DEFAULT_BASE_URL } from '../config';
import { base64ToBytes, bytesToBase64 } from './base64';
import { chooseBridge } from './index';
import type { PelmarisHostBridge } from './host-bridge';

// A page's meta elements, by name.
function fakeDocument(metas: Record<string, string>): Pick<Document, 'querySelector'> {
  return {
    querySelector: (query: string) => {
      const name = /name="([^"]+)"/.exec(query)?.[1] ?? '';
      return name in metas ? ({ getAttribute: () => metas[name] } as unknown as Element) : null;
    },
  };
}

function fakeWindow(metas: Record<string, string>, injected?: Partial<PelmarisHostBridge>): Window {
  return {
    location: { href: 'http://127.0.0.1:9/tok/', origin: 'http://127.0.0.1:9' },
    document: fakeDocument(metas),
    __PELMARIS_BRIDGE__: injected,
  } as unknown as Window;
}

describe('choosing the host adapter', () => {
  it('uses the injected desktop bridge first', async () => {
    const host = { invoke: async () => ({ kind: 'json', value: 'desktop' }) } as unknown as PelmarisHostBridge;
    await expect(chooseBridge(fakeWindow({ 'pelmaris-webhost': '1' }, host)).invoke('x')).resolves.toBe('desktop');
  });

  it('refuses every command without any host', async () => {
    const bridge = chooseBridge(fakeWindow({}));
    await expect(bridge.invoke('subscribe_state')).rejects.toBe('core koprusu bulunamadi');
    await expect(bridge.updater.check()).resolves.toBeNull();
  });
});

describe('server base URL', () => {
  const page = (metas: Record<string, string>, serverUrl?: string | null) => ({
    document: fakeDocument(metas),
    __PELMARIS_BRIDGE__: serverUrl === undefined ? undefined : ({ serverUrl } as unknown as PelmarisHostBridge),
  });

  it.each([
    [{}, undefined, DEFAULT_BASE_URL],
    [{ 'pelmaris-sunucu': 'http://127.0.0.1:8080' }, undefined, DEFAULT_BASE_URL],
    [{ 'pelmaris-webhost': '1' }, undefined, DEFAULT_BASE_URL],
    [{ 'pelmaris-webhost': '1', 'pelmaris-sunucu': 'http://127.0.0.1:8080' }, undefined, 'http://127.0.0.1:8080'],
    [{ 'pelmaris-webhost': '1', 'pelmaris-sunucu': 'javascript:alert(1)' }, undefined, DEFAULT_BASE_URL],
    [{ 'pelmaris-webhost': '1', 'pelmaris-sunucu': 'http://127.0.0.1:8080/yol' }, undefined, DEFAULT_BASE_URL],
    // The desktop program names the server through its bridge, and only there.
    [{}, 'http://127.0.0.1:8080', 'http://127.0.0.1:8080'],
    [{}, 'https://sohbet.example:8443', 'https://sohbet.example:8443'],
    [{}, null, DEFAULT_BASE_URL],
    [{}, 'javascript:alert(1)', DEFAULT_BASE_URL],
    [{ 'pelmaris-webhost': '1', 'pelmaris-sunucu': 'http://127.0.0.1:9999' }, 'http://127.0.0.1:8080', 'http://127.0.0.1:8080'],
    [{ 'pelmaris-webhost': '1', 'pelmaris-sunucu': 'http://127.0.0.1:9999' }, null, DEFAULT_BASE_URL],
  ])('%j with bridge address %j gives %s', (metas, serverUrl, url) => {
    expect(serverBaseUrl(page(metas, serverUrl))).toBe(url);
  });

  it('uses the web host bridge on a page the host marked', async () => {
    const fetchMock = vi.fn(() => Promise.resolve(new Response('"web"', { headers: { 'content-type': 'application/json' } })));
    vi.stubGlobal('fetch', fetchMock);
    await expect(chooseBridge(fakeWindow({ 'pelmaris-webhost': '1' })).invoke('x')).resolves.toBe('web');
    expect(fetchMock).toHaveBeenCalledWith('http://127.0.0.1:9/tok/ipc/x', expect.anything());
    vi.unstubAllGlobals();
  });

  it('is https by default', () => {
    expect(DEFAULT_BASE_URL.startsWith('https://')).toBe(true);
  });
});

describe('base64', () => {
  it('round-trips bodies larger than one conversion chunk', () => {
    const bytes = new Uint8Array(100_003).map((_, i) => (i * 31) & 255);
    const back = base64ToBytes(bytesToBase64(bytes));
    expect(back.length).toBe(bytes.length);
    expect(back.every((b, i) => b === bytes[i])).toBe(true);
  });

  it('matches the standard alphabet', () => {
    expect(bytesToBase64(Uint8Array.of(0xfb, 0xff, 0xbf))).toBe('+/+/');
    expect(bytesToBase64(new Uint8Array(0))).toBe('');
  });
});

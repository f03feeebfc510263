import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { webHostBridge, webHostToken } from './web-host-bridge';

class FakeSocket {
  static last: FakeSocket | null = null;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((m: { data: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.last = this;
  }
  open() {
    this.onopen?.();
  }
  receive(data: unknown) {
    this.onmessage?.({ data: JSON.stringify(data) });
  }
}

const ORIGIN = { origin: 'http://127.0.0.1:4567' };
let fetchMock: ReturnType<typeof vi.fn>;

const sentBody = (call = 0) => JSON.parse(String(fetchMock.mock.calls[call]?.[1]?.body)) as Record<string, unknown>;

function reply(body: unknown) {
  return Promise.resolve({ json: () => Promise.resolve(body) } as Response);
}

beforeEach(() => {
  FakeSocket.last = null;
  fetchMock = vi.fn(() => reply({ ok: true, kind: 'json', value: null }));
  vi.stubGlobal('fetch', fetchMock);
  vi.stubGlobal('WebSocket', FakeSocket);
});

afterEach(() => vi.unstubAllGlobals());

describe('web host token', () => {
  it.each([
    ['?webhost=abc_DEF-1', 'abc_DEF-1'],
    ['?webhost=', null],
    ['?webhost=a/b', null],
    ['?other=1', null],
  ])('%s gives %j', (search, token) => {
    expect(webHostToken({ search })).toBe(token);
  });
});

describe('web host bridge', () => {
  it('posts commands to the token path and unwraps the reply', async () => {
    fetchMock.mockImplementation(() => reply({ ok: true, kind: 'bytes', base64: 'CAY=' }));
    const bridge = webHostBridge('tok', ORIGIN);
    await expect(bridge.invoke('select_home', {})).resolves.toEqual(Uint8Array.of(8, 6));
    expect(fetchMock).toHaveBeenCalledWith('http://127.0.0.1:4567/tok/invoke', expect.objectContaining({ method: 'POST' }));
    expect(sentBody()).toEqual({ cmd: 'select_home', args: {} });
  });

  it('sends raw bodies as base64 with headers', async () => {
    const bridge = webHostBridge('tok', ORIGIN);
    await bridge.invokeRaw('profil_gorsel_yukle', Uint8Array.of(1, 2, 3), { 'x-pelm-tur': 'avatar' });
    expect(sentBody()).toEqual({
      cmd: 'profil_gorsel_yukle',
      bodyBase64: 'AQID',
      headers: { 'x-pelm-tur': 'avatar' },
    });
  });

  it('rejects with the host error text', async () => {
    fetchMock.mockImplementation(() => reply({ ok: false, error: 'yalniz gelistirme derlemesinde' }));
    await expect(webHostBridge('tok', ORIGIN).invoke('gelistirme_kopar')).rejects.toBe('yalniz gelistirme derlemesinde');
  });

  it('rejects with a text when the host cannot be reached', async () => {
    fetchMock.mockImplementation(() => Promise.reject(new TypeError('Failed to fetch')));
    const reason = await webHostBridge('tok', ORIGIN).invoke('x').catch((e: unknown) => e);
    expect(reason).toMatch(/Failed to fetch/);
  });

  it('opens the event socket before a command that carries a channel', async () => {
    const bridge = webHostBridge('tok', ORIGIN);
    const got: number[][] = [];
    const channel = bridge.channel((b) => got.push(Array.from(b)));
    const pending = bridge.invoke('subscribe_state', { channel });
    await Promise.resolve();
    expect(fetchMock).not.toHaveBeenCalled();
    const socket = FakeSocket.last!;
    expect(socket.url).toBe('ws://127.0.0.1:4567/tok/events');
    socket.open();
    await pending;
    expect(sentBody().args).toEqual({ channel: { pelmarisChannel: channel.id } });
    socket.receive({ channel: channel.id, base64: 'CAg=' });
    socket.receive({ channel: channel.id + 1, base64: 'CAk=' });
    expect(got).toEqual([[8, 8]]);
  });

  it('hands window events to their listeners', async () => {
    const bridge = webHostBridge('tok', ORIGIN);
    const payloads: unknown[] = [];
    const listening = bridge.listen('pencere-geri-geldi', (p) => payloads.push(p));
    FakeSocket.last!.open();
    const unlisten = await listening;
    FakeSocket.last!.receive({ event: 'pencere-geri-geldi', payload: { seste: false } });
    unlisten();
    FakeSocket.last!.receive({ event: 'pencere-geri-geldi', payload: { seste: true } });
    expect(payloads).toEqual([{ seste: false }]);
  });

  it('offers no update', async () => {
    const bridge = webHostBridge('tok', ORIGIN);
    await expect(bridge.updater.check()).resolves.toBeNull();
  });
});

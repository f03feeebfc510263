import { describe, expect, it, vi } from 'vitest';
import { bytesToBase64 } from './base64';
import { desktopBridge } from './desktop-bridge';
import type { PelmarisHostAnswer, PelmarisHostBridge, PelmarisHostDownloadEvent } from './host-bridge';

function fakeHost(overrides: Partial<PelmarisHostBridge> = {}) {
  const channelHandlers = new Map<number, (bytes: Uint8Array) => void>();
  const taken = vi.fn();
  const eventHandlers = new Map<number, (payload: unknown) => void>();
  let nextId = 10;
  const host: PelmarisHostBridge = {
    protocol: 1,
    invoke: vi.fn(async (): Promise<PelmarisHostAnswer> => ({ kind: 'json', value: null })),
    invokeRaw: vi.fn(async (): Promise<PelmarisHostAnswer> => ({ kind: 'bytes', base64: '' })),
    openChannel: vi.fn((onMessage: (bytes: Uint8Array, taken: () => void) => void) => {
      const id = nextId++;
      channelHandlers.set(id, (bytes) => onMessage(bytes, () => taken(id)));
      return id;
    }),
    closeChannel: vi.fn((id: number) => {
      channelHandlers.delete(id);
    }),
    listen: vi.fn(async (_event: string, handler: (payload: unknown) => void) => {
      const id = nextId++;
      eventHandlers.set(id, handler);
      return id;
    }),
    unlisten: vi.fn(async (_event: string, id: number) => {
      eventHandlers.delete(id);
    }),
    setZoom: vi.fn(async () => {}),
    updaterCheck: vi.fn(async () => null),
    updaterDownload: vi.fn(async () => {}),
    updaterInstall: vi.fn(async () => {}),
    updaterDownloadAndInstall: vi.fn(async () => {}),
    restart: vi.fn(async () => {}),
    ...overrides,
  };
  return { host, channelHandlers, eventHandlers, taken };
}

describe('desktop bridge', () => {
  it('passes named arguments as plain JSON with channels as references', async () => {
    const { host } = fakeHost();
    const bridge = desktopBridge(host);
    const channel = bridge.channel();
    await bridge.invoke('subscribe_state', { channel, note: null });
    expect(host.invoke).toHaveBeenCalledWith('subscribe_state', { channel: { pelmarisChannel: 10 }, note: null });
  });

  it.each([
    [{ kind: 'bytes', base64: 'CAE=' }, Uint8Array.of(8, 1)],
    [{ kind: 'bytes', base64: '' }, new Uint8Array(0)],
    [{ kind: 'json', value: '[]' }, '[]'],
    [{ kind: 'json', value: true }, true],
    [{ kind: 'json' }, null],
  ] as const)('unwraps the answer %j', async (answer, expected) => {
    const { host } = fakeHost({ invoke: async () => answer as PelmarisHostAnswer });
    await expect(desktopBridge(host).invoke('x')).resolves.toEqual(expected);
  });

  it.each([
    ['a text', 'missing field `userId`', 'missing field `userId`'],
    ['an Error', new Error('command select_sever not found'), 'command select_sever not found'],
    ['an object with a message', { message: 'kapali' }, 'kapali'],
  ])('rejects with plain text when the host rejects with %s', async (_n, reason, text) => {
    const { host } = fakeHost({ invoke: () => Promise.reject(reason) });
    await expect(desktopBridge(host).invoke('x')).rejects.toBe(text);
  });

  it.each([
    [{ kind: 'bytes', base64: '%%%' }],
    [{ kind: 'other' }],
    [null],
  ])('rejects a malformed answer %j with a text', async (answer) => {
    const { host } = fakeHost({ invoke: async () => answer as unknown as PelmarisHostAnswer });
    const reason = await desktopBridge(host).invoke('x').catch((e: unknown) => e);
    expect(typeof reason).toBe('string');
  });

  it('sends raw bodies as base64 with their headers', async () => {
    const { host } = fakeHost();
    const body = new Uint8Array(70000).map((_, i) => (i * 7) & 255);
    await desktopBridge(host).invokeRaw('profil_gorsel_yukle', body, { 'x-pelm-tur': 'banner' });
    expect(host.invokeRaw).toHaveBeenCalledWith('profil_gorsel_yukle', bytesToBase64(body), { 'x-pelm-tur': 'banner' });
  });

  it('delivers channel messages as bytes in order and stops after close', () => {
    const { host, channelHandlers } = fakeHost();
    const got: number[][] = [];
    const channel = desktopBridge(host).channel((b) => got.push(Array.from(b)));
    const send = channelHandlers.get(channel.id)!;
    send(Uint8Array.of(8, 1));
    send(Uint8Array.of(8, 8));
    channel.close();
    send(Uint8Array.of(8, 9));
    expect(got).toEqual([[8, 1], [8, 8]]);
    expect(host.closeChannel).toHaveBeenCalledWith(channel.id);
  });

  it('answers every packet as taken, also one whose handler throws', async () => {
    const { host, channelHandlers, taken } = fakeHost();
    const got: number[][] = [];
    const channel = desktopBridge(host).channel((b) => {
      if (b[1] === 0) throw new Error('okunamadi');
      got.push(Array.from(b));
    });
    expect(() => channelHandlers.get(channel.id)!(Uint8Array.of(8, 0))).toThrow('okunamadi');
    channelHandlers.get(channel.id)!(Uint8Array.of(8, 1));
    expect(got).toEqual([[8, 1]]);
    // Or the host would send no more.
    await vi.waitFor(() => expect(taken).toHaveBeenCalledTimes(2));
    expect(taken).toHaveBeenCalledWith(channel.id);
  });

  it('listens to window events and stops listening', async () => {
    const { host, eventHandlers } = fakeHost();
    const payloads: unknown[] = [];
    const unlisten = await desktopBridge(host).listen('pencere-geri-geldi', (p) => payloads.push(p));
    eventHandlers.forEach((handler) => handler({ seste: true }));
    unlisten();
    await Promise.resolve();
    expect(payloads).toEqual([{ seste: true }]);
    expect(host.unlisten).toHaveBeenCalledWith('pencere-geri-geldi', expect.any(Number));
    expect(eventHandlers.size).toBe(0);
  });

  it('drives the updater with the host handle and normalised progress', async () => {
    const events: PelmarisHostDownloadEvent[] = [
      { event: 'Started', data: {} },
      { event: 'Progress', data: { chunkLength: 512 } },
      { event: 'Progress' },
      { event: 'Finished' },
    ];
    const { host } = fakeHost({
      updaterCheck: async () => ({ id: 7, currentVersion: '1.1.22', version: '1.2.0' }),
      updaterDownloadAndInstall: async (_id, onProgress) => events.forEach(onProgress),
    });
    const bridge = desktopBridge(host);
    const update = await bridge.updater.check();
    expect(update).toEqual({ id: 7, currentVersion: '1.1.22', version: '1.2.0', date: null, body: null, rawJson: null });
    const seen: unknown[] = [];
    await bridge.updater.downloadAndInstall(update!, (e) => seen.push(e));
    expect(seen).toEqual([
      { event: 'Started', data: { contentLength: null } },
      { event: 'Progress', data: { chunkLength: 512 } },
      { event: 'Progress', data: { chunkLength: 0 } },
      { event: 'Finished' },
    ]);
    await bridge.updater.install(update!);
    expect(host.updaterInstall).toHaveBeenCalledWith(7);
  });

  it('sets the zoom and restarts through the host', async () => {
    const { host } = fakeHost();
    const bridge = desktopBridge(host);
    await bridge.setZoom(1.1);
    await bridge.restart();
    expect(host.setZoom).toHaveBeenCalledWith(1.1);
    expect(host.restart).toHaveBeenCalledTimes(1);
  });
});

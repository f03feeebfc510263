import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { webHostBase, webHostBridge } from './web-host-bridge';

class FakeSocket {
  static all: FakeSocket[] = [];
  static readonly OPEN = 1;
  readyState = 0;
  binaryType = 'blob';
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((m: { data: unknown }) => void) | null = null;
  closed = false;
  sent: unknown[] = [];
  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  open() {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.();
  }
  receive(data: unknown) {
    this.onmessage?.({ data });
  }
  send(data: unknown) {
    this.sent.push(data);
  }
  close() {
    this.closed = true;
    this.readyState = 3;
    queueMicrotask(() => this.onclose?.());
  }
  /** The host ends the socket. */
  hostCloses() {
    this.readyState = 3;
    this.onclose?.();
  }
}

const BASE = 'http://127.0.0.1:4567/tok';
let fetchMock: ReturnType<typeof vi.fn>;

function reply(status: number, body: BodyInit | null, type: string) {
  return Promise.resolve(new Response(body, { status, headers: { 'content-type': type } }));
}
const call = (n = 0) => fetchMock.mock.calls[n] as [string, RequestInit];

beforeEach(() => {
  FakeSocket.all = [];
  fetchMock = vi.fn(() => reply(200, 'null', 'application/json'));
  vi.stubGlobal('fetch', fetchMock);
  vi.stubGlobal('WebSocket', FakeSocket);
});

afterEach(() => vi.unstubAllGlobals());

function page(meta: boolean) {
  return { querySelector: (q: string) => (meta && q.includes('pelmaris-webhost') ? ({ getAttribute: () => '1' } as unknown as Element) : null) };
}

describe('web host base', () => {
  it.each([
    ['http://127.0.0.1:4567/tok/', BASE],
    ['http://127.0.0.1:4567/tok/?x=1#y', BASE],
    ['http://127.0.0.1:4567/tok/index.html', BASE],
  ])('%s gives %s', (href, base) => {
    expect(webHostBase(page(true), { href })).toBe(base);
  });

  it('is null on a page the host did not mark', () => {
    expect(webHostBase(page(false), { href: 'http://127.0.0.1:4567/tok/' })).toBeNull();
  });
});

describe('web host bridge', () => {
  it('posts named arguments as JSON and reads byte replies', async () => {
    fetchMock.mockImplementation(() => reply(200, Uint8Array.of(8, 6), 'application/octet-stream'));
    const bridge = webHostBridge(BASE);
    await expect(bridge.invoke('select_home', { a: 1 })).resolves.toEqual(Uint8Array.of(8, 6));
    const [url, init] = call();
    expect(url).toBe(`${BASE}/ipc/select_home`);
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'content-type': 'application/json' });
    expect(JSON.parse(String(init.body))).toEqual({ a: 1 });
  });

  it('reads value replies, null included', async () => {
    fetchMock.mockImplementation(() => reply(200, '{"v":2}', 'application/json'));
    await expect(webHostBridge(BASE).invoke('x')).resolves.toEqual({ v: 2 });
    fetchMock.mockImplementation(() => reply(200, 'null', 'application/json'));
    await expect(webHostBridge(BASE).invoke('x')).resolves.toBeNull();
  });

  it('sends raw bodies as octet-stream with their headers', async () => {
    const bridge = webHostBridge(BASE);
    const bytes = Uint8Array.of(1, 2, 3);
    await bridge.invokeRaw('profil_gorsel_yukle', bytes, { 'x-pelm-tur': 'avatar' });
    const [url, init] = call();
    expect(url).toBe(`${BASE}/ipc/profil_gorsel_yukle`);
    expect(init.headers).toEqual({ 'x-pelm-tur': 'avatar', 'content-type': 'application/octet-stream' });
    expect(init.body).toBe(bytes);
  });

  it.each([
    [400, 'yalniz gelistirme derlemesinde', 'text/plain; charset=utf-8'],
    [404, 'bilinmeyen komut: x', 'text/plain'],
  ])('rejects a %i with the body text', async (status, text, type) => {
    fetchMock.mockImplementation(() => reply(status, text, type));
    await expect(webHostBridge(BASE).invoke('x')).rejects.toBe(text);
  });

  it('rejects with a text when the host cannot be reached', async () => {
    fetchMock.mockImplementation(() => Promise.reject(new TypeError('Failed to fetch')));
    const reason = await webHostBridge(BASE).invoke('x').catch((e: unknown) => e);
    expect(reason).toMatch(/web sunucusuna ulasilamadi: Failed to fetch/);
  });

  it('opens the channel socket before the command that names it by number', async () => {
    const bridge = webHostBridge(BASE);
    const got: number[][] = [];
    const channel = bridge.channel((b) => got.push(Array.from(b)));
    const socket = FakeSocket.all[0]!;
    expect(socket.url).toBe(`ws://127.0.0.1:4567/tok/channel/${channel.id}?snapshots=changes`);
    expect(socket.binaryType).toBe('arraybuffer');
    const pending = bridge.invoke('subscribe_state', { channel });
    await Promise.resolve();
    expect(fetchMock).not.toHaveBeenCalled();
    socket.open();
    await pending;
    expect(JSON.parse(String(call()[1].body))).toEqual({ channel: channel.id });
    socket.receive(Uint8Array.of(8, 8).buffer);
    socket.receive('text is no packet');
    channel.close();
    socket.receive(Uint8Array.of(8, 9).buffer);
    expect(got).toEqual([[8, 8]]);
    expect(socket.closed).toBe(true);
  });

  it('answers each packet once it handled it and the frame after it is painted', async () => {
    const bridge = webHostBridge(BASE);
    const answeredBefore: number[] = [];
    const channel = bridge.channel(() => answeredBefore.push(socket.sent.length));
    const socket = FakeSocket.all[0]!;
    socket.open();
    socket.receive(Uint8Array.of(8, 8).buffer);
    expect(answeredBefore).toEqual([0]);
    expect(socket.sent).toEqual([]);
    await vi.waitFor(() => expect(socket.sent).toHaveLength(1));
    socket.receive(Uint8Array.of(8, 18).buffer);
    await vi.waitFor(() => expect(socket.sent).toHaveLength(2));
    expect(answeredBefore).toEqual([0, 1]);
    expect(socket.sent.map((data) => (data as Uint8Array).byteLength)).toEqual([0, 0]);
    // A closed socket is not answered.
    socket.receive(Uint8Array.of(8, 19).buffer);
    channel.close();
    await new Promise((done) => setTimeout(done, 300));
    expect(socket.sent).toHaveLength(2);
  });

  it('reports a channel the host closed once, and opens no new socket for it', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const bridge = webHostBridge(BASE);
      const got: number[][] = [];
      const ended = bridge.channel((b) => got.push(Array.from(b)));
      const kept = bridge.channel();
      const [endedSocket, keptSocket] = FakeSocket.all;
      endedSocket!.open();
      keptSocket!.open();
      endedSocket!.receive(Uint8Array.of(8, 8).buffer);
      endedSocket!.hostCloses();
      // The page's own close is no news.
      kept.close();
      await Promise.resolve();
      expect(keptSocket!.closed).toBe(true);
      expect(errors.mock.calls).toEqual([[`kanal ${ended.id} kapandi`]]);
      expect(FakeSocket.all).toHaveLength(2);
      expect(got).toEqual([[8, 8]]);
    } finally {
      errors.mockRestore();
    }
  });

  it('hands events to their listeners', async () => {
    const bridge = webHostBridge(BASE);
    const payloads: unknown[] = [];
    const listening = bridge.listen('pencere-geri-geldi', (p) => payloads.push(p));
    const socket = FakeSocket.all[0]!;
    expect(socket.url).toBe('ws://127.0.0.1:4567/tok/events');
    socket.open();
    const unlisten = await listening;
    socket.receive(JSON.stringify({ event: 'pencere-geri-geldi', payload: { seste: false } }));
    unlisten();
    socket.receive(JSON.stringify({ event: 'pencere-geri-geldi', payload: { seste: true } }));
    expect(payloads).toEqual([{ seste: false }]);
  });

  it('offers no update', async () => {
    await expect(webHostBridge(BASE).updater.check()).resolves.toBeNull();
  });

  it.each([
    ['virazav://localhost/ab12cd', `${BASE}/virazav/ab12cd`],
    ['https://cdn.discordapp.com/avatars/1/x.png', 'https://cdn.discordapp.com/avatars/1/x.png'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['', ''],
  ])('loads the core image %j from its own address', (address, loaded) => {
    expect(webHostBridge(BASE).imageAddress(address)).toBe(loaded);
  });
});

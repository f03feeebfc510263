// Adapter for the loopback web test host, which runs the same core behind an
// HTTP/WebSocket server so browser tests can drive the interface. Kept in this
// one file so its protocol can follow the web host.
//
// The page is opened with `?webhost=<token>`. Then:
// - commands: POST `${origin}/${token}/invoke` with JSON {cmd, args} or
//   {cmd, bodyBase64, headers}; the reply is JSON {ok:true, kind:'bytes', base64},
//   {ok:true, kind:'json', value} or {ok:false, error}.
// - pushes: a WebSocket at `${ws origin}/${token}/events` carrying JSON
//   {channel: id, base64} and {event: name, payload}. The host may send a
//   channel message to every socket of the token; a page ignores ids it did not
//   create (ids start at a random number so reloads do not collide).
// There is no updater here; zoom is emulated with CSS zoom and restart reloads.
import { base64ToBytes, bytesToBase64 } from './base64';
import {
  argsToJson,
  carriesChannel,
  makeChannel,
  rejectionText,
  type Answer,
  type Bridge,
  type JsonValue,
} from './bridge';

export const WEB_HOST_PARAM = 'webhost';

export function webHostToken(location: Pick<Location, 'search'>): string | null {
  const token = new URLSearchParams(location.search).get(WEB_HOST_PARAM);
  return token && /^[A-Za-z0-9_-]+$/.test(token) ? token : null;
}

type Reply =
  | { ok: true; kind: 'bytes'; base64: string }
  | { ok: true; kind: 'json'; value: JsonValue }
  | { ok: false; error: unknown };

export function webHostBridge(token: string, location: Pick<Location, 'origin'> = window.location): Bridge {
  const base = `${location.origin}/${token}`;
  const channels = new Map<number, ReturnType<typeof makeChannel>>();
  const listeners = new Map<string, Set<(payload: JsonValue) => void>>();
  let nextChannelId = 1 + Math.floor(Math.random() * 1_000_000_000);
  let socket: Promise<WebSocket> | null = null;

  function connect(): Promise<WebSocket> {
    if (socket) return socket;
    socket = new Promise<WebSocket>((resolve, reject) => {
      const ws = new WebSocket(`${base.replace(/^http/, 'ws')}/events`);
      ws.onopen = () => resolve(ws);
      ws.onerror = () => reject('web sunucusunun olay kanali acilamadi');
      ws.onclose = () => {
        socket = null;
      };
      ws.onmessage = (message) => {
        let data: { channel?: unknown; base64?: unknown; event?: unknown; payload?: unknown };
        try {
          data = JSON.parse(String(message.data)) as typeof data;
        } catch (error) {
          console.error('Web sunucusu mesajı çözülemedi:', error);
          return;
        }
        if (typeof data.channel === 'number' && typeof data.base64 === 'string') {
          channels.get(data.channel)?.deliver(base64ToBytes(data.base64));
        } else if (typeof data.event === 'string') {
          listeners.get(data.event)?.forEach((handler) => handler((data.payload ?? null) as JsonValue));
        }
      };
    });
    socket.catch(() => {
      socket = null;
    });
    return socket;
  }

  async function post(body: object): Promise<Answer> {
    let reply: Reply;
    try {
      const response = await fetch(`${base}/invoke`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(body),
      });
      reply = (await response.json()) as Reply;
    } catch (error) {
      throw `web sunucusuna ulasilamadi: ${rejectionText(error)}`;
    }
    if (!reply.ok) throw rejectionText(reply.error);
    return reply.kind === 'bytes' ? base64ToBytes(reply.base64) : (reply.value ?? null);
  }

  return {
    async invoke(command, args) {
      // The core may push on a new channel at once, so listen before asking.
      if (carriesChannel(args)) await connect();
      return post({ cmd: command, args: argsToJson(args) });
    },
    invokeRaw: (command, body, headers = {}) =>
      post({ cmd: command, bodyBase64: bytesToBase64(body), headers }),
    channel(onmessage = () => {}) {
      const id = nextChannelId++;
      const channel = makeChannel(id, onmessage, () => channels.delete(id));
      channels.set(id, channel);
      void connect().catch((error: unknown) => console.error('Web sunucusuna bağlanılamadı:', error));
      return channel;
    },
    async listen(event, handler) {
      await connect();
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
    async setZoom(factor) {
      document.documentElement.style.setProperty('zoom', String(factor));
    },
    updater: {
      check: async () => null,
      download: () => Promise.reject('web sunucusunda guncelleme yok'),
      install: () => Promise.reject('web sunucusunda guncelleme yok'),
      downloadAndInstall: () => Promise.reject('web sunucusunda guncelleme yok'),
    },
    async restart() {
      window.location.reload();
    },
  };
}

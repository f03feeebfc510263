// Adapter for the loopback web test host, which runs the same core behind an
// HTTP/WebSocket server so browser tests can drive the interface. Kept in this
// one file so its protocol can follow the web host (written down in
// host/web/PROTOCOL.md).
//
// The host serves the page at `/<token>/` and marks it with
// `<meta name="pelmaris-webhost">`; every address below is relative to the
// page's own directory (the base):
// - commands: POST `<base>/ipc/<command>` with the named arguments as JSON, or
//   a raw body as application/octet-stream with its headers. 200 octet-stream
//   is a byte reply, 200 JSON a value reply; any other status is a rejection
//   whose text is the body.
// - channels: a WebSocket at `<base>/channel/<id>?snapshots=changes` per
//   channel, one binary message per packet, snapshots after the first as their
//   changes; a command then names the channel by its number. The
//   page answers each packet with an empty message once it took it and the
//   frame after it is painted: the host sends the next one only then, and
//   meanwhile keeps only the newest waiting snapshot. A socket the host closes
//   ends its channel for good.
// - events: a WebSocket at `<base>/events` with text {event, payload}.
// - images: the core names them at the desktop program's image scheme, which a
//   browser cannot load; the host serves the same scheme at `<base>/virazav/`.
// There is no updater here; zoom is emulated with CSS zoom and restart reloads.
import {
  argsToJson,
  carriesChannel,
  makeChannel,
  rejectionText,
  type Answer,
  type Bridge,
  type CommandArgs,
  type JsonValue,
} from './bridge';
import { afterPaint } from './tasks';

export const WEB_HOST_META = 'pelmaris-webhost';
/** What the page answers each channel packet with. */
const TAKEN = new Uint8Array(0);
// WebSocket.OPEN. The confirmation goes a frame later, when the unit tests may have taken the
// global away again; reading it then threw into whichever test file ran next.
const SOCKET_OPEN = 1;
export const SERVER_URL_META = 'pelmaris-sunucu';
/** Where the core's image addresses start (the desktop program's image scheme). */
const CORE_IMAGE_BASE = 'virazav://localhost/';

type MetaSource = Pick<Document, 'querySelector'>;

/** The content of a meta element the host put into the page, if any. */
export function hostMeta(doc: MetaSource, name: string): string | null {
  const element = doc.querySelector(`meta[name="${name}"]`);
  return element ? (element.getAttribute('content') ?? '') : null;
}

/** The base of the web host's addresses when the page runs under it, else null. */
export function webHostBase(doc: MetaSource, location: Pick<Location, 'href'>): string | null {
  if (hostMeta(doc, WEB_HOST_META) === null) return null;
  return new URL('.', location.href).href.replace(/\/$/, '');
}

/** Channel references become the channel's number, as the web host expects. */
function argsForHost(args: CommandArgs | undefined): { [key: string]: JsonValue } {
  const json = argsToJson(args);
  for (const [key, value] of Object.entries(json)) {
    const id = value && typeof value === 'object' && !Array.isArray(value) ? (value as { pelmarisChannel?: unknown }).pelmarisChannel : undefined;
    if (typeof id === 'number') json[key] = id;
  }
  return json;
}

async function readAnswer(response: Response): Promise<Answer> {
  const type = response.headers.get('content-type') ?? '';
  if (response.status !== 200) throw await response.text();
  if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
  return ((await response.json()) ?? null) as JsonValue;
}

export function webHostBridge(base: string): Bridge {
  const socketBase = base.replace(/^http/, 'ws');
  const opening = new Map<number, Promise<void>>();
  const listeners = new Map<string, Set<(payload: JsonValue) => void>>();
  let nextChannelId = 1 + Math.floor(Math.random() * 1_000_000_000);
  let events: Promise<WebSocket> | null = null;

  function connectEvents(): Promise<WebSocket> {
    if (events) return events;
    events = new Promise<WebSocket>((resolve, reject) => {
      const ws = new WebSocket(`${socketBase}/events`);
      ws.onopen = () => resolve(ws);
      ws.onerror = () => reject('web sunucusunun olay kanali acilamadi');
      ws.onclose = () => {
        events = null;
      };
      ws.onmessage = (message) => {
        let data: { event?: unknown; payload?: unknown };
        try {
          data = JSON.parse(String(message.data)) as typeof data;
        } catch (error) {
          console.error('Web sunucusu mesajı çözülemedi:', error);
          return;
        }
        if (typeof data.event === 'string') {
          listeners.get(data.event)?.forEach((handler) => handler((data.payload ?? null) as JsonValue));
        }
      };
    });
    events.catch(() => {
      events = null;
    });
    return events;
  }

  async function post(command: string, body: BodyInit, headers: Record<string, string>): Promise<Answer> {
    let response: Response;
    try {
      response = await fetch(`${base}/ipc/${encodeURIComponent(command)}`, { method: 'POST', headers, body });
    } catch (error) {
      throw `web sunucusuna ulasilamadi: ${rejectionText(error)}`;
    }
    return readAnswer(response);
  }

  return {
    async invoke(command, args) {
      const json = argsForHost(args);
      // The core may push on a channel at once, so its socket must be open first.
      if (carriesChannel(args)) {
        await Promise.all(
          Object.values(json).map((value) => (typeof value === 'number' ? opening.get(value) : undefined)),
        );
      }
      return post(command, JSON.stringify(json), { 'content-type': 'application/json' });
    },
    invokeRaw: (command, body, headers = {}) =>
      post(command, body as BodyInit, { ...headers, 'content-type': 'application/octet-stream' }),
    channel(onmessage = () => {}) {
      const id = nextChannelId++;
      // The page takes snapshots after the first as their changes (see core/wholeSnapshots.ts).
      const ws = new WebSocket(`${socketBase}/channel/${id}?snapshots=changes`);
      ws.binaryType = 'arraybuffer';
      let closedByPage = false;
      const channel = makeChannel(id, onmessage, () => {
        closedByPage = true;
        opening.delete(id);
        ws.close();
      });
      // The host ended the channel (it stopped or dropped the socket): said once, and nothing
      // reconnects, as a new socket would be a channel the core was never given.
      ws.onclose = () => {
        if (!closedByPage) console.error(`kanal ${id} kapandi`);
      };
      ws.onmessage = (message: MessageEvent) => {
        // The next packet's work stays out of the frame that shows this one.
        afterPaint(() => {
          if (ws.readyState === SOCKET_OPEN) ws.send(TAKEN);
        });
        if (message.data instanceof ArrayBuffer) channel.deliver(new Uint8Array(message.data));
      };
      opening.set(
        id,
        new Promise<void>((resolve, reject) => {
          ws.onopen = () => resolve();
          ws.onerror = () => reject('web sunucusunun kanali acilamadi');
        }),
      );
      return channel;
    },
    async listen(event, handler) {
      await connectEvents();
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
    imageAddress: (address) =>
      address.startsWith(CORE_IMAGE_BASE) ? `${base}/virazav/${address.slice(CORE_IMAGE_BASE.length)}` : address,
  };
}

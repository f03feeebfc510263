// Chooses the host adapter once, from what the page finds at start-up:
// the desktop program's injected bridge, else the web test host that marked
// the page it served, else a bridge that refuses every call (a page opened without
// any host, such as the Vite development server in a plain browser).
import type { Bridge } from './bridge';
import { desktopBridge } from './desktop-bridge';
import { webHostBase, webHostBridge } from './web-host-bridge';

export type { Answer, Bridge, ByteChannel, CommandArgs, DownloadEvent, JsonValue, UpdateHandle } from './bridge';

const NO_HOST = 'core koprusu bulunamadi';

export function hostlessBridge(): Bridge {
  const refuse = () => Promise.reject(NO_HOST);
  return {
    invoke: refuse,
    invokeRaw: refuse,
    channel(onmessage = () => {}) {
      return { id: 0, onmessage, close() {}, toJSON: () => ({ pelmarisChannel: 0 }) };
    },
    listen: async () => () => {},
    setZoom: async () => {},
    updater: { check: async () => null, download: refuse, install: refuse, downloadAndInstall: refuse },
    restart: refuse,
    imageAddress: (address) => address,
  };
}

export function chooseBridge(win: Window): Bridge {
  if (win.__PELMARIS_BRIDGE__) return desktopBridge(win.__PELMARIS_BRIDGE__);
  const base = webHostBase(win.document, win.location);
  if (base) return webHostBridge(base);
  return hostlessBridge();
}

/**
 * Whether starting a screen share lets the user choose what to share. The desktop program's
 * engine (Qt WebEngine 6.4) opens no picker and shares the whole primary screen; a browser
 * opens its own picker.
 */
export function screenShareHasPicker(win: Window = window): boolean {
  return !win.__PELMARIS_BRIDGE__;
}

let current: Bridge | null = null;

/** The bridge of this page, chosen on first use. */
export function bridge(): Bridge {
  current ??= chooseBridge(window);
  return current;
}

/** The address an image of the core is loaded by on this page (an <img> source). */
export function imageAddress(address: string): string {
  return bridge().imageAddress(address);
}

/** Replaces the bridge (unit tests install a FakeBridge). */
export function installBridge(next: Bridge | null): void {
  current = next;
}

/**
 * The desktop program's bridge, as the page sees it.
 *
 * The desktop host injects `window.__PELMARIS_BRIDGE__` before any page script
 * runs (a QWebEngineScript at DocumentCreation, in the main world, that wraps
 * the QWebChannel transport). Only the program's own page at its own origin
 * may get it. All values crossing it are plain JSON; raw bytes always travel
 * as standard base64 text (RFC 4648 alphabet with padding).
 *
 * Rules the host must keep:
 * - Every promise settles exactly once. A rejection carries the failure text
 *   as a string (an Error whose message is the text is accepted too).
 * - `invoke` passes `args` to the core's command dispatcher as the named-argument
 *   JSON object. An argument value of the form {"pelmarisChannel": <id>} stands
 *   for a channel that `openChannel` created; the host hands the core that
 *   channel (used by `subscribe_state`'s `channel`).
 * - Answers: {"kind":"bytes","base64":...} when the command answered raw bytes
 *   (an empty answer is {"kind":"bytes","base64":""}), {"kind":"json","value":...}
 *   when it answered a JSON value (null, boolean, number, string...).
 * - `invokeRaw` sends `bodyBase64` decoded as the command's raw body with the
 *   given request headers (for example "x-pelm-tur").
 * - Channel messages are delivered to `onMessage` in the order the core sent
 *   them, one call per message, each the bytes of one CorePacket (the host
 *   carries them as raw bytes, not as text). After `closeChannel` no more
 *   calls are made for that id, nor after the host ended the channel on its
 *   side (the bridge says so once on the console).
 * - Events: `listen` resolves with a listener id; `handler` receives the event's
 *   JSON payload already parsed (for "pencere-geri-geldi": {"seste": boolean}).
 * - Updater: `updaterCheck` resolves null when no update is offered (or the
 *   signature does not verify), else a handle whose `id` the other three
 *   operations take. Progress events are {"event":"Started","data":{"contentLength":n|null}},
 *   {"event":"Progress","data":{"chunkLength":n}} and {"event":"Finished"}.
 * - `serverUrl` is the chat server's base URL (http or https, no path) that the
 *   program chose: its `--server-url` option or the build's configured server.
 *   The page takes the address from here only, never from its own URL.
 * - `setZoom` sets the webview's zoom factor (1.0 = 100 %); `restart` ends the
 *   program and starts it again.
 * Nothing else of the host is reachable from the page.
 */
export interface PelmarisHostBridge {
  readonly protocol: 1;
  readonly serverUrl?: string | null;
  invoke(command: string, args: { readonly [key: string]: unknown }): Promise<PelmarisHostAnswer>;
  invokeRaw(
    command: string,
    bodyBase64: string,
    headers: Readonly<Record<string, string>>,
  ): Promise<PelmarisHostAnswer>;
  /**
   * `taken` tells the host the page took the packet; the host sends the
   * channel's next packet only then.
   */
  openChannel(onMessage: (bytes: Uint8Array, taken: () => void) => void): number;
  closeChannel(id: number): void;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, listenerId: number): Promise<void>;
  setZoom(factor: number): Promise<void>;
  updaterCheck(): Promise<PelmarisHostUpdate | null>;
  updaterDownload(updateId: number, onProgress: (event: PelmarisHostDownloadEvent) => void): Promise<void>;
  updaterInstall(updateId: number): Promise<void>;
  updaterDownloadAndInstall(
    updateId: number,
    onProgress: (event: PelmarisHostDownloadEvent) => void,
  ): Promise<void>;
  restart(): Promise<void>;
}

export type PelmarisHostAnswer =
  | { readonly kind: 'bytes'; readonly base64: string }
  | { readonly kind: 'json'; readonly value: unknown };

export interface PelmarisHostUpdate {
  readonly id: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string | null;
  readonly body?: string | null;
  readonly rawJson?: unknown;
}

export type PelmarisHostDownloadEvent =
  | { readonly event: 'Started'; readonly data?: { readonly contentLength?: number | null } }
  | { readonly event: 'Progress'; readonly data?: { readonly chunkLength?: number } }
  | { readonly event: 'Finished' };

declare global {
  interface Window {
    __PELMARIS_BRIDGE__?: PelmarisHostBridge;
  }
}

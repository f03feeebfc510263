// The interface's one way to the host program. Screens never see it: the
// command layer (core/coreApi.ts) and the few host-facing modules (updater,
// zoom, window events) go through it. Two adapters implement it (the desktop
// program's injected bridge and the loopback web test host) and a fake serves
// the unit tests.

export type JsonValue =
  | null
  | boolean
  | number
  | string
  | readonly JsonValue[]
  | { readonly [key: string]: JsonValue };

/** A command's answer: raw bytes (one CorePacket) or a JSON value. */
export type Answer = Uint8Array | JsonValue;

/** How a channel travels inside command arguments. */
export interface ChannelRef {
  readonly pelmarisChannel: number;
}

/** A channel of raw byte messages from the core, delivered in order. */
export interface ByteChannel {
  readonly id: number;
  onmessage: (bytes: Uint8Array) => void;
  /** Stops delivery; later messages for this channel are dropped. */
  close(): void;
  toJSON(): ChannelRef;
}

export type CommandArgs = { readonly [key: string]: JsonValue | ByteChannel };

export type Headers = Readonly<Record<string, string>>;

export type Unlisten = () => void;

export interface UpdateHandle {
  /** The host's handle for this update, passed back to download and install. */
  readonly id: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: JsonValue;
}

export type DownloadEvent =
  | { readonly event: 'Started'; readonly data: { readonly contentLength?: number | null } }
  | { readonly event: 'Progress'; readonly data: { readonly chunkLength: number } }
  | { readonly event: 'Finished' };

export interface Updater {
  check(): Promise<UpdateHandle | null>;
  download(update: UpdateHandle, onEvent?: (event: DownloadEvent) => void): Promise<void>;
  install(update: UpdateHandle): Promise<void>;
  downloadAndInstall(update: UpdateHandle, onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

/**
 * Every method that can fail rejects with a plain text (never an Error object),
 * so a rejection can be shown or translated as it is.
 */
export interface Bridge {
  /** Runs a command with named JSON arguments. */
  invoke(command: string, args?: CommandArgs): Promise<Answer>;
  /** Runs a command whose body is raw bytes, with request headers. */
  invokeRaw(command: string, body: Uint8Array, headers?: Headers): Promise<Answer>;
  /** Opens a channel; pass it as a command argument to let the core use it. */
  channel(onmessage?: (bytes: Uint8Array) => void): ByteChannel;
  /** Listens to a window event; resolves with the function that stops listening. */
  listen(event: string, handler: (payload: JsonValue) => void): Promise<Unlisten>;
  /** Sets the webview's zoom factor (1 = 100 %). */
  setZoom(factor: number): Promise<void>;
  readonly updater: Updater;
  /** Ends the program and starts it again. */
  restart(): Promise<void>;
  /** The address this page loads an image by, for an image address the core gave. */
  imageAddress(address: string): string;
}

/** Turns whatever a host rejected with into the plain text the bridge promises. */
export function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

/** Plain JSON of command arguments: channels become their references. */
export function argsToJson(args: CommandArgs | undefined): { [key: string]: JsonValue } {
  return args ? (JSON.parse(JSON.stringify(args)) as { [key: string]: JsonValue }) : {};
}

/** Whether arguments carry a channel (the web host must be listening first). */
export function carriesChannel(args: CommandArgs | undefined): boolean {
  return !!args && Object.values(args).some((v) => isByteChannel(v));
}

function isByteChannel(value: unknown): value is ByteChannel {
  return (
    !!value &&
    typeof value === 'object' &&
    typeof (value as ByteChannel).toJSON === 'function' &&
    typeof (value as ByteChannel).id === 'number'
  );
}

/** A channel object whose delivery is switched off by close(). */
export function makeChannel(
  id: number,
  onmessage: (bytes: Uint8Array) => void,
  onClose: () => void,
): ByteChannel & { deliver(bytes: Uint8Array): void } {
  let open = true;
  const channel = {
    id,
    onmessage,
    close() {
      if (!open) return;
      open = false;
      onClose();
    },
    toJSON(): ChannelRef {
      return { pelmarisChannel: id };
    },
    deliver(bytes: Uint8Array) {
      if (open) channel.onmessage(bytes);
    },
  };
  return channel;
}

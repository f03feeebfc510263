// A Bridge for unit tests: answers come from per-command handlers, every call
// is recorded, and tests push channel messages and window events themselves.
import {
  argsToJson,
  makeChannel,
  rejectionText,
  type Answer,
  type Bridge,
  type CommandArgs,
  type DownloadEvent,
  type Headers,
  type JsonValue,
  type UpdateHandle,
} from './bridge';

export interface FakeCall {
  readonly command: string;
  /** Named arguments as the host would receive them (channels as references). */
  readonly args?: { [key: string]: JsonValue };
  readonly body?: Uint8Array;
  readonly headers?: Headers;
}

export type FakeHandler = (call: FakeCall) => Answer | Promise<Answer>;

export class FakeBridge implements Bridge {
  readonly calls: FakeCall[] = [];
  readonly zooms: number[] = [];
  restarts = 0;
  private readonly handlers = new Map<string, FakeHandler>();
  private readonly channels = new Map<number, ReturnType<typeof makeChannel>>();
  private readonly listeners = new Map<string, Set<(payload: JsonValue) => void>>();
  private nextChannelId = 1;

  /** Answers a command through a handler; a thrown value becomes the rejection text. */
  on(command: string, handler: FakeHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  /** Answers a command with a fixed value. */
  answer(command: string, value: Answer): this {
    return this.on(command, () => value);
  }

  /** Makes a command reject with a text. */
  reject(command: string, text: string): this {
    return this.on(command, () => {
      throw text;
    });
  }

  callsOf(command: string): FakeCall[] {
    return this.calls.filter((c) => c.command === command);
  }

  commandNames(): string[] {
    return this.calls.map((c) => c.command);
  }

  private async run(call: FakeCall): Promise<Answer> {
    this.calls.push(call);
    const handler = this.handlers.get(call.command);
    if (!handler) throw `fake bridge: no answer for ${call.command}`;
    try {
      return await handler(call);
    } catch (reason) {
      throw rejectionText(reason);
    }
  }

  invoke(command: string, args?: CommandArgs): Promise<Answer> {
    return this.run({ command, args: argsToJson(args) });
  }

  invokeRaw(command: string, body: Uint8Array, headers: Headers = {}): Promise<Answer> {
    return this.run({ command, body, headers });
  }

  channel(onmessage: (bytes: Uint8Array) => void = () => {}) {
    const id = this.nextChannelId++;
    const channel = makeChannel(id, onmessage, () => this.channels.delete(id));
    this.channels.set(id, channel);
    return channel;
  }

  /** Delivers a message to a channel (the newest open one when no id is given). */
  push(bytes: Uint8Array, channelId?: number): void {
    const id = channelId ?? Math.max(...this.channels.keys());
    this.channels.get(id)?.deliver(bytes);
  }

  openChannelIds(): number[] {
    return [...this.channels.keys()];
  }

  async listen(event: string, handler: (payload: JsonValue) => void) {
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }

  emit(event: string, payload: JsonValue): void {
    this.listeners.get(event)?.forEach((handler) => handler(payload));
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  async setZoom(factor: number): Promise<void> {
    this.zooms.push(factor);
  }

  /** Images load by the core's own addresses, as in the desktop program. */
  imageAddress(address: string): string {
    return address;
  }

  /** Scripted updater: set `offer` and the download events to replay. */
  readonly updaterScript: {
    offer: UpdateHandle | null;
    events: DownloadEvent[];
    fail: string | null;
    log: string[];
  } = { offer: null, events: [], fail: null, log: [] };

  readonly updater = {
    check: async () => {
      this.updaterScript.log.push('check');
      if (this.updaterScript.fail) throw this.updaterScript.fail;
      return this.updaterScript.offer;
    },
    download: async (update: UpdateHandle, onEvent?: (e: DownloadEvent) => void) => {
      this.updaterScript.log.push(`download ${update.version}`);
      this.updaterScript.events.forEach((e) => onEvent?.(e));
    },
    install: async (update: UpdateHandle) => {
      this.updaterScript.log.push(`install ${update.version}`);
    },
    downloadAndInstall: async (update: UpdateHandle, onEvent?: (e: DownloadEvent) => void) => {
      this.updaterScript.log.push(`downloadAndInstall ${update.version}`);
      this.updaterScript.events.forEach((e) => onEvent?.(e));
    },
  };

  async restart(): Promise<void> {
    this.restarts++;
  }
}

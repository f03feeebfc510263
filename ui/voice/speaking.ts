// Speaking indicator: the own level from an analyser on the local stream,
// each peer's from its connection's statistics, polled every 100 ms; a user
// counts as speaking for 250 ms after the last level above 0.03. The analyser
// sits in the noise pipeline's audio context when there is one: every running
// context costs an audio thread and an output stream for the whole call.
import type { VoiceLog } from './env';

export const SPEAKING_THRESHOLD = 0.03;
export const SPEAKING_HOLD_MS = 250;
export const SPEAKING_POLL_MS = 100;
export const LOCAL_FFT_SIZE = 8192;

const ATTRIBUTE = 'data-konusuyor';

export function rootMeanSquare(samples: Float32Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (const s of samples) sum += s * s;
  return Math.sqrt(sum / samples.length);
}

/** Last loud time per user; pure, so the thresholds are tested without audio. */
export class LoudTimes {
  private readonly last = new Map<string, number>();

  note(levels: ReadonlyMap<string, number>, now: number): void {
    levels.forEach((level, id) => {
      if (level > SPEAKING_THRESHOLD) this.last.set(id, now);
    });
  }

  speaking(id: string, now: number): boolean {
    const at = this.last.get(id);
    return at !== undefined && now - at < SPEAKING_HOLD_MS;
  }

  clear(): void {
    this.last.clear();
  }
}

/** Sets data-konusuyor on every [data-kullanici] element, touching only the ones that change. */
export function markSpeaking(root: ParentNode, times: LoudTimes, now: number): void {
  root.querySelectorAll<HTMLElement>('[data-kullanici]').forEach((el) => {
    const want = times.speaking(el.getAttribute('data-kullanici') ?? '', now);
    if (want === el.hasAttribute(ATTRIBUTE)) return;
    if (want) el.setAttribute(ATTRIBUTE, '');
    else el.removeAttribute(ATTRIBUTE);
  });
}

export function clearSpeakingMarks(root: ParentNode): void {
  root.querySelectorAll(`[${ATTRIBUTE}]`).forEach((el) => el.removeAttribute(ATTRIBUTE));
}

/** The own level: the root mean square of an analyser's latest samples. */
export interface LevelMeter {
  level(): number;
  /** Releases what belongs to the meter alone. */
  close(): void;
}

export function createLevelAnalyser(context: BaseAudioContext): AnalyserNode {
  const node = context.createAnalyser();
  node.fftSize = LOCAL_FFT_SIZE;
  return node;
}

export function analyserMeter(node: AnalyserNode, close: () => void = () => {}): LevelMeter {
  const buffer = new Float32Array(node.fftSize);
  return {
    level: () => {
      node.getFloatTimeDomainData(buffer);
      return rootMeanSquare(buffer);
    },
    close,
  };
}

/** An analyser in an own audio context, for a local stream that no pipeline measures. */
export function ownContextMeter(context: AudioContext, stream: MediaStream): LevelMeter {
  void context.resume().catch(() => {});
  const node = createLevelAnalyser(context);
  context.createMediaStreamSource(stream).connect(node);
  return analyserMeter(node, () => void context.close().catch(() => {}));
}

export interface SpeakingDeps {
  /** The level meter of the session's local stream. */
  meter(stream: MediaStream): LevelMeter;
  /** Each peer's level from its connection's statistics. */
  peerLevels(): Promise<Map<string, number>>;
  ownId(): string;
  now(): number;
  root(): ParentNode;
  log: VoiceLog;
}

export class SpeakingIndicator {
  private meter: LevelMeter | null = null;
  private interval: ReturnType<typeof setInterval> | null = null;
  private polling = false;
  // Bumped by stop(): a poll that completes after it changes nothing.
  private generation = 0;
  private readonly times = new LoudTimes();
  // Whether marks may be on the page: the engine stops the poll on every
  // snapshot outside a room, and a sweep of the whole document each time
  // would cost for nothing.
  private marked = false;

  constructor(private readonly deps: SpeakingDeps) {}

  /** Once per session; later calls keep the running analyser. */
  startAnalyser(stream: MediaStream): void {
    if (!this.meter) this.meter = this.deps.meter(stream);
  }

  closeAnalyser(): void {
    const meter = this.meter;
    this.meter = null;
    meter?.close();
  }

  /** The microphone was re-opened: measure the new stream. */
  replaceAnalyser(stream: MediaStream): void {
    this.closeAnalyser();
    this.startAnalyser(stream);
  }

  startPoll(): void {
    if (this.interval !== null) return;
    this.marked = true;
    this.interval = setInterval(() => void this.poll(), SPEAKING_POLL_MS);
  }

  stopPoll(): void {
    if (this.interval !== null) clearInterval(this.interval);
    this.interval = null;
    this.generation++;
    this.times.clear();
    if (!this.marked) return;
    this.marked = false;
    clearSpeakingMarks(this.deps.root());
  }

  async poll(): Promise<void> {
    if (this.polling) return;
    this.polling = true;
    const generation = this.generation;
    try {
      const levels = await this.deps.peerLevels();
      const own = this.deps.ownId();
      if (this.meter && own) levels.set(own, this.meter.level());
      if (generation !== this.generation) return;
      const now = this.deps.now();
      this.times.note(levels, now);
      this.marked = true;
      markSpeaking(this.deps.root(), this.times, now);
    } catch (error) {
      this.deps.log.warn('[ses] seviye okunamadi:', error);
    } finally {
      this.polling = false;
    }
  }
}

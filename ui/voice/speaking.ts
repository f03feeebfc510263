// Speaking indicator: the own level from an analyser on the local stream,
// each peer's from its connection's statistics, polled every 100 ms; a user
// counts as speaking for 250 ms after the last level above 0.03.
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

/** The largest audioLevel of the inbound audio reports, 0 when there is none. */
export function inboundAudioLevel(report: RTCStatsReport): number {
  let level = 0;
  report.forEach((stat: { type?: string; kind?: string; audioLevel?: number }) => {
    if (stat.type === 'inbound-rtp' && stat.kind === 'audio' && typeof stat.audioLevel === 'number') {
      level = Math.max(level, stat.audioLevel);
    }
  });
  return level;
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

export interface SpeakingDeps {
  createAudioContext(): AudioContext;
  /** Each peer's level from its connection's statistics. */
  peerLevels(): Promise<Map<string, number>>;
  ownId(): string;
  now(): number;
  root(): ParentNode;
  log: VoiceLog;
}

interface Analyser {
  context: AudioContext;
  node: AnalyserNode;
  buffer: Float32Array<ArrayBuffer>;
}

export class SpeakingIndicator {
  private analyser: Analyser | null = null;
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
    if (this.analyser) return;
    const context = this.deps.createAudioContext();
    void context.resume().catch(() => {});
    const source = context.createMediaStreamSource(stream);
    const node = context.createAnalyser();
    node.fftSize = LOCAL_FFT_SIZE;
    source.connect(node);
    this.analyser = { context, node, buffer: new Float32Array(LOCAL_FFT_SIZE) };
  }

  closeAnalyser(): void {
    const analyser = this.analyser;
    this.analyser = null;
    if (analyser) void analyser.context.close().catch(() => {});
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
      if (this.analyser && own) {
        this.analyser.node.getFloatTimeDomainData(this.analyser.buffer);
        levels.set(own, rootMeanSquare(this.analyser.buffer));
      }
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

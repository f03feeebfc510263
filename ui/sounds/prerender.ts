// Effects rendered once, offline, then played as one buffer. Live, every play
// convolves its sound with the 1.8 s reverb on the audio thread; a rendered
// effect costs a buffer read. The voices are fixed, the impulse is the live
// graph's own and the voices start at the same place within a render quantum
// as they do live, so the buffer is what the live graph plays, sample for
// sample; the graph is linear, so overlapping plays sum as they did there.
// A kept effect's render also goes to a packed copy that outlives the graph:
// a later graph with the same impulse plays that copy without rendering.
import type { Efekt } from './differences';
import { packBuffer, unpackBuffer, type PackedBuffer } from './packed';
import { connectEffectGraph, playRecipe, type EffectGraph, type VoiceContext } from './synth';

/** The part of an OfflineAudioContext a render uses. */
export interface OfflineEffectContext extends VoiceContext {
  startRendering(): Promise<AudioBuffer>;
}

export type CreateOfflineContext = (channels: number, length: number, sampleRate: number) => OfflineEffectContext;

const CHANNELS = 2;
/** Frames a context renders at a time; its clock moves in these steps. */
const QUANTUM_FRAMES = 128;

/**
 * Where a time falls within its render quantum, in seconds. The oscillators
 * pick their wave tables per quantum, so a sweep started elsewhere within one
 * would sound slightly different.
 */
export function offsetInQuantum(time: number, sampleRate: number): number {
  const frames = time * sampleRate;
  return (frames - Math.floor(frames / QUANTUM_FRAMES) * QUANTUM_FRAMES) / sampleRate;
}

/**
 * How long an effect's voices last: scheduled on a context of one frame that
 * is never rendered, with no impulse to prepare.
 */
function voicesLength(effect: Efekt, rate: number, createOfflineContext: CreateOfflineContext): number {
  const context = createOfflineContext(CHANNELS, 1, rate);
  return playRecipe({ context, master: context.createGain(), reverb: context.createConvolver() }, effect, 0);
}

/**
 * Renders an effect whose voices start at `lead` and last `voicesSeconds`
 * (null: as long as its recipe makes them), at the live graph's sample rate
 * with its impulse, up to the end of the reverb's tail. The render has a
 * master gain of 1: the live master applies the volume when it plays.
 */
export async function renderEffect(
  live: EffectGraph,
  effect: Efekt,
  lead: number,
  voicesSeconds: number | null,
  createOfflineContext: CreateOfflineContext,
): Promise<AudioBuffer> {
  const impulse = live.reverb.buffer;
  if (!impulse) throw new Error('the reverb has no impulse');
  const rate = live.context.sampleRate;
  voicesSeconds ??= voicesLength(effect, rate, createOfflineContext);
  // Whole frames, rounding noise in the seconds aside.
  const voiceFrames = Math.ceil((lead + voicesSeconds) * rate - 1e-6);
  const context = createOfflineContext(CHANNELS, voiceFrames + impulse.length, rate);
  const graph = connectEffectGraph(context, impulse);
  playRecipe(graph, effect, lead);
  try {
    return await context.startRendering();
  } finally {
    // The convolver holds the impulse prepared for convolution, several MB,
    // until the finished context is collected, which may take long: let go now.
    graph.reverb.buffer = null;
  }
}

export interface RenderedEffects {
  /**
   * Plays an effect at t0 (context time): its rendered buffer once there is
   * one, else its live voices, after which it is rendered when the page is
   * idle. Returns when the sound ends, reverb tail included.
   */
  play(effect: Efekt, t0: number): number;
  /**
   * Renders an effect when the page is idle, before it is first played, for
   * starts at `t0`'s place within a render quantum: its first play is from
   * the buffer too, with no live voices and no convolution.
   */
  renderAhead(effect: Efekt, t0: number): void;
  /** The graph is done with: its buffers go, and renders still to come are dropped. */
  retire(): void;
}

export interface RenderedEffectsOptions {
  readonly createOfflineContext: CreateOfflineContext;
  /** Runs a step when the page is idle. */
  readonly whenIdle: (step: () => void) => void;
  /** Effects whose renders are kept packed beyond this graph, for graphs with the same impulse. */
  readonly kept?: KeptEffects;
}

interface Rendered<Buffer = AudioBuffer> {
  readonly buffer: Buffer;
  /** Where the voices start in the buffer. */
  readonly lead: number;
}

export interface KeptEffects {
  readonly effects: ReadonlySet<Efekt>;
  /** Filled by each graph's renders of these effects, played by any later graph. */
  readonly copies: Map<Efekt, Rendered<PackedBuffer>>;
}

/** Past a live tail's end before the reverb is parted, for timers that fire early. */
const PART_MARGIN_MS = 250;

export function createRenderedEffects(live: EffectGraph, options: RenderedEffectsOptions): RenderedEffects {
  const rendered = new Map<Efekt, Rendered>();
  /** Effects whose render is waiting, running, done or failed: each is rendered once at most. */
  const requested = new Set<Efekt>();
  let retired = false;
  const reverbSeconds = live.reverb.buffer?.duration ?? 0;

  // Only live plays feed the reverb. Joined to the master, it is pulled and
  // convolves on the audio threads every quantum the context runs, silence
  // included; so it is joined only while a live play's tail lasts.
  let reverbJoined = true;
  /** Context time when the last live play's tail ends. */
  let reverbUntil = 0;
  let partTimer: ReturnType<typeof setTimeout> | null = null;

  function partReverbLater(): void {
    if (partTimer !== null) clearTimeout(partTimer);
    const left = Math.max(0, reverbUntil - live.context.currentTime);
    partTimer = setTimeout(() => {
      partTimer = null;
      // Context time stands still while the context rests or waits for a press.
      if (live.context.currentTime < reverbUntil) partReverbLater();
      else partReverb();
    }, left * 1000 + PART_MARGIN_MS);
  }

  function partReverb(): void {
    live.reverb.disconnect();
    reverbJoined = false;
  }

  function joinReverbUntil(end: number): void {
    reverbUntil = Math.max(reverbUntil, end);
    if (!reverbJoined) live.reverb.connect(live.master);
    reverbJoined = true;
    partReverbLater();
  }

  partReverb();

  function renderWhenIdle(effect: Efekt, t0: number, voicesSeconds: number | null): void {
    requested.add(effect);
    // Live starts share their place within a quantum: the context's clock
    // moves by whole quanta and every sound starts a fixed time ahead of it.
    const lead = offsetInQuantum(t0, live.context.sampleRate);
    options.whenIdle(() => {
      if (retired) return;
      renderEffect(live, effect, lead, voicesSeconds, options.createOfflineContext).then(
        (buffer) => {
          if (options.kept?.effects.has(effect)) options.kept.copies.set(effect, { buffer: packBuffer(buffer), lead });
          if (!retired) rendered.set(effect, { buffer, lead });
        },
        // The effect keeps playing live.
        (error: unknown) => console.error('[efekt] hazirlanamadi:', error),
      );
    });
  }

  /** A kept effect's packed copy, rendered by an earlier graph, that this graph can play. */
  function packedCopy(effect: Efekt): Rendered<PackedBuffer> | undefined {
    const copy = options.kept?.copies.get(effect);
    return copy && copy.buffer.sampleRate === live.context.sampleRate ? copy : undefined;
  }

  /** A kept effect's buffer from its packed copy. */
  function unpacked(effect: Efekt): Rendered | undefined {
    const copy = packedCopy(effect);
    if (!copy) return undefined;
    const ready = { buffer: unpackBuffer(copy.buffer, live.context), lead: copy.lead };
    rendered.set(effect, ready);
    return ready;
  }

  return {
    play(effect, t0) {
      const ready = rendered.get(effect) ?? unpacked(effect);
      if (ready) {
        const source = live.context.createBufferSource();
        source.buffer = ready.buffer;
        source.connect(live.master);
        const start = t0 - ready.lead;
        source.start(start);
        return start + ready.buffer.duration;
      }
      const voicesEnd = playRecipe(live, effect, t0);
      if (!requested.has(effect)) renderWhenIdle(effect, t0, voicesEnd - t0);
      joinReverbUntil(voicesEnd + reverbSeconds);
      return voicesEnd + reverbSeconds;
    },
    renderAhead(effect, t0) {
      if (requested.has(effect) || rendered.has(effect) || packedCopy(effect)) return;
      renderWhenIdle(effect, t0, null);
    },
    retire() {
      retired = true;
      rendered.clear();
    },
  };
}

// The effects' synthesiser: oscillators, filters and gain envelopes through a
// shared generated reverb. Nothing is recorded or loaded.
import type { Efekt } from './differences';

/** What the effects' voices and reverb are built with, live or offline. */
export interface VoiceContext {
  readonly sampleRate: number;
  readonly destination: AudioNode;
  createOscillator(): OscillatorNode;
  createGain(): GainNode;
  createBiquadFilter(): BiquadFilterNode;
  createStereoPanner(): StereoPannerNode;
  createConvolver(): ConvolverNode;
  createBuffer(channels: number, length: number, sampleRate: number): AudioBuffer;
}

/** The part of an AudioContext the effects use. */
export interface EffectAudioContext extends VoiceContext {
  readonly currentTime: number;
  readonly state: string;
  createBufferSource(): AudioBufferSourceNode;
  resume(): Promise<void>;
  suspend(): Promise<void>;
  close(): Promise<void>;
  /** Only where the platform lets a context choose its output device. */
  setSinkId?(sinkId: string): Promise<void>;
}

export interface EffectGraph<Context extends VoiceContext = EffectAudioContext> {
  readonly context: Context;
  readonly master: GainNode;
  readonly reverb: ConvolverNode;
}

const REVERB_SECONDS = 1.8;
const FLOOR = 0.0001;

/**
 * Uniform numbers in [0, 1) that a seed repeats: every graph the page builds
 * gets the same impulse, so what one graph rendered is what the next plays.
 */
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), state | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

/** x to the power 3.5, several times faster than Math.pow over the impulse's 170,000 samples. */
const decay = (x: number) => x * x * x * Math.sqrt(x);

/** A generated stereo impulse of decaying noise, the reverb's. */
export function createImpulse(context: VoiceContext, random: () => number = Math.random): AudioBuffer {
  const length = Math.floor(context.sampleRate * REVERB_SECONDS);
  const impulse = context.createBuffer(2, length, context.sampleRate);
  for (let channel = 0; channel < 2; channel++) {
    const data = impulse.getChannelData(channel);
    for (let i = 0; i < length; i++) data[i] = (random() * 2 - 1) * decay(1 - i / length);
  }
  return impulse;
}

/** Master gain to the destination and a reverb with the given impulse into it. */
export function connectEffectGraph<Context extends VoiceContext>(
  context: Context,
  impulse: AudioBuffer,
): EffectGraph<Context> {
  const master = context.createGain();
  master.connect(context.destination);
  const reverb = context.createConvolver();
  reverb.buffer = impulse;
  reverb.connect(master);
  return { context, master, reverb };
}

/** The live graph, with a freshly generated impulse. */
export function createEffectGraph(context: EffectAudioContext, random: () => number = Math.random): EffectGraph {
  return connectEffectGraph(context, createImpulse(context, random));
}

/** Voices are scheduled on any graph, live or offline. */
type Graph = EffectGraph<VoiceContext>;

interface Envelope {
  readonly attack: number;
  readonly hold: number;
  readonly release: number;
  readonly peak: number;
}

function envelope(graph: Graph, t0: number, e: Envelope): GainNode {
  const gain = graph.context.createGain();
  gain.gain.setValueAtTime(FLOOR, t0);
  gain.gain.exponentialRampToValueAtTime(e.peak, t0 + e.attack);
  gain.gain.setValueAtTime(e.peak, t0 + e.attack + e.hold);
  gain.gain.exponentialRampToValueAtTime(FLOOR, t0 + e.attack + e.hold + e.release);
  return gain;
}

function fixedGain(graph: Graph, value: number): GainNode {
  const gain = graph.context.createGain();
  gain.gain.value = value;
  return gain;
}

function filter(graph: Graph, type: BiquadFilterType, frequency: number, q: number): BiquadFilterNode {
  const node = graph.context.createBiquadFilter();
  node.type = type;
  node.frequency.value = frequency;
  node.Q.value = q;
  return node;
}

function oscillator(graph: Graph, type: OscillatorType, frequency: number): OscillatorNode {
  const node = graph.context.createOscillator();
  node.type = type;
  node.frequency.value = frequency;
  return node;
}

/** Voice -> panner -> dry gain -> master, and the same panner -> wet gain -> reverb. */
function route(graph: Graph, voice: AudioNode, wet = 0.25, pan = 0): void {
  const panner = graph.context.createStereoPanner();
  panner.pan.value = pan;
  voice.connect(panner);
  panner.connect(fixedGain(graph, 1 - 0.6 * wet)).connect(graph.master);
  panner.connect(fixedGain(graph, wet)).connect(graph.reverb);
}

/** Starts and stops the oscillators; returns when they stop, as every voice below returns its end. */
function play(t0: number, stopAt: number, ...oscillators: OscillatorNode[]): number {
  for (const node of oscillators) {
    node.start(t0);
    node.stop(stopAt);
  }
  return stopAt;
}

interface RaspOptions {
  readonly frequency: number;
  readonly duration: number;
  readonly peak: number;
  readonly wet?: number;
  readonly pan?: number;
}

function rasp(graph: Graph, t0: number, o: RaspOptions): number {
  const { frequency: f, duration: d } = o;
  const saw = oscillator(graph, 'sawtooth', 0.9 * f);
  saw.frequency.setValueAtTime(0.9 * f, t0);
  saw.frequency.linearRampToValueAtTime(f, t0 + 0.4 * d);
  saw.frequency.linearRampToValueAtTime(0.82 * f, t0 + d);

  const mix = fixedGain(graph, 0.5);
  saw.connect(filter(graph, 'bandpass', 1400, 3)).connect(mix);
  saw.connect(filter(graph, 'bandpass', 2660, 5)).connect(fixedGain(graph, 0.5)).connect(mix);
  // A 55 Hz square swings the mix between silence and full: the buzz.
  const flutter = oscillator(graph, 'square', 55);
  flutter.connect(fixedGain(graph, 0.5)).connect(mix.gain);

  const env = envelope(graph, t0, { attack: 0.012, hold: d - 0.04, release: 0.03, peak: o.peak });
  mix.connect(env);
  route(graph, env, o.wet ?? 0.25, o.pan ?? 0);
  return play(t0, t0 + d + 0.05, saw, flutter);
}

interface DoubleRaspOptions {
  readonly peak?: number;
  readonly wet?: number;
  readonly pan?: number;
  readonly frequency?: number;
}

function doubleRasp(graph: Graph, t0: number, o: DoubleRaspOptions = {}): number {
  const peak = o.peak ?? 0.45;
  const frequency = o.frequency ?? 230;
  const wet = o.wet ?? 0.25;
  const pan = o.pan ?? 0;
  return Math.max(
    rasp(graph, t0, { frequency, duration: 0.09, peak, wet, pan }),
    rasp(graph, t0 + 0.13, { frequency: 1.08 * frequency, duration: 0.07, peak: 0.85 * peak, wet, pan }),
  );
}

function sinkingDrone(graph: Graph, t0: number, peak = 0.6): number {
  const saw = oscillator(graph, 'sawtooth', 100);
  const sine = oscillator(graph, 'sine', 100);
  for (const node of [saw, sine]) {
    node.frequency.setValueAtTime(100, t0);
    node.frequency.linearRampToValueAtTime(88, t0 + 0.5);
  }
  const mix = fixedGain(graph, 0.7);
  saw.connect(filter(graph, 'lowpass', 480, 6)).connect(mix);
  sine.connect(fixedGain(graph, 0.6)).connect(mix);
  const wobble = oscillator(graph, 'sine', 19);
  wobble.connect(fixedGain(graph, 0.3)).connect(mix.gain);

  const env = envelope(graph, t0, { attack: 0.07, hold: 0.28, release: 0.2, peak });
  mix.connect(env);
  route(graph, env, 0.3);
  return play(t0, t0 + 0.62, saw, sine, wobble);
}

function plop(graph: Graph, t0: number): number {
  const tri = oscillator(graph, 'triangle', 380);
  tri.frequency.setValueAtTime(380, t0);
  tri.frequency.exponentialRampToValueAtTime(130, t0 + 0.09);
  const env = envelope(graph, t0, { attack: 0.01, hold: 0.05, release: 0.07, peak: 0.5 });
  tri.connect(filter(graph, 'lowpass', 900, 8)).connect(env);
  route(graph, env, 0.2);
  return play(t0, t0 + 0.16, tri);
}

interface BlipOptions {
  readonly peak?: number;
  readonly frequency?: number;
  readonly wet?: number;
  readonly falling?: boolean;
}

function blip(graph: Graph, t0: number, o: BlipOptions = {}): number {
  const f = o.frequency ?? 520;
  const sine = oscillator(graph, 'sine', f);
  sine.frequency.setValueAtTime(f, t0);
  sine.frequency.exponentialRampToValueAtTime(o.falling ? 0.45 * f : 2.6 * f, t0 + 0.05);
  const env = envelope(graph, t0, { attack: 0.003, hold: 0.01, release: 0.06, peak: o.peak ?? 0.3 });
  sine.connect(env);
  route(graph, env, o.wet ?? 0.2);
  return play(t0, t0 + 0.09, sine);
}

function ticks(graph: Graph, t0: number, count: number, frequency: number, peak = 0.09): number {
  let end = t0;
  for (let k = 0; k < count; k++) {
    const start = t0 + 0.035 * k;
    const sine = oscillator(graph, 'sine', frequency);
    const env = envelope(graph, start, { attack: 0.003, hold: 0.012, release: 0.01, peak });
    sine.connect(env);
    route(graph, env, 0.3);
    end = play(start, start + 0.03, sine);
  }
  return end;
}

/** Blips at offsets from t0: [offset, peak, frequency]. */
function blips(
  graph: Graph,
  t0: number,
  falling: boolean,
  wet: number,
  steps: ReadonlyArray<readonly [number, number, number]>,
): number {
  return Math.max(...steps.map(([offset, peak, frequency]) => blip(graph, t0 + offset, { peak, frequency, wet, falling })));
}

const FALLING = true;
const RISING = false;

const recipes: Record<Efekt, (graph: Graph, t0: number) => number> = {
  sesKatildim: (g, t0) => doubleRasp(g, t0, { peak: 0.4 }),
  sesAyrildim: (g, t0) => plop(g, t0),
  biriGirdi: (g, t0) => doubleRasp(g, t0, { peak: 0.2, wet: 0.8, pan: 0.5, frequency: 215 }),
  biriCikti: (g, t0) => blip(g, t0, { peak: 0.18, frequency: 480, wet: 0.4, falling: false }),
  susturdum: (g, t0) => ticks(g, t0, 2, 4100),
  sesiActim: (g, t0) => ticks(g, t0, 3, 4900),
  sagirlastim: (g, t0) =>
    blips(g, t0, FALLING, 0.45, [
      [0, 0.24, 520],
      [0.09, 0.2, 380],
      [0.18, 0.16, 280],
    ]),
  sagirligiKaldirdim: (g, t0) =>
    blips(g, t0, RISING, 0.35, [
      [0, 0.16, 260],
      [0.08, 0.2, 340],
      [0.16, 0.24, 440],
    ]),
  kameraAcildi: (g, t0) =>
    blips(g, t0, RISING, 0.08, [
      [0, 0.22, 700],
      [0.07, 0.22, 1000],
    ]),
  kameraKapandi: (g, t0) =>
    blips(g, t0, FALLING, 0.08, [
      [0, 0.2, 1000],
      [0.07, 0.18, 700],
    ]),
  yayinBasladi: (g, t0) =>
    Math.max(doubleRasp(g, t0, { peak: 0.32, wet: 0.35, pan: 0, frequency: 300 }), ticks(g, t0 + 0.3, 3, 5200, 0.07)),
  yayinBitti: (g, t0) =>
    Math.max(
      rasp(g, t0, { frequency: 190, duration: 0.1, peak: 0.28, wet: 0.4 }),
      blip(g, t0 + 0.14, { peak: 0.14, frequency: 420, wet: 0.3, falling: true }),
    ),
  baglantiKoptu: (g, t0) =>
    Math.max(
      sinkingDrone(g, t0, 0.45),
      blips(g, t0, FALLING, 0.3, [
        [0.45, 0.2, 900],
        [0.58, 0.16, 700],
        [0.7, 0.12, 520],
      ]),
    ),
  yenidenBaglandi: (g, t0) =>
    Math.max(
      doubleRasp(g, t0, { peak: 0.35, wet: 0.25, pan: -0.2 }),
      doubleRasp(g, t0 + 0.32, { peak: 0.2, wet: 0.7, pan: 0.5, frequency: 250 }),
    ),
  yeniMesaj: (g, t0) => blip(g, t0, { peak: 0.22, frequency: 560, wet: 0.2, falling: false }),
};

/** Schedules one effect's voices starting at t0 (seconds, context time); returns when the last one stops. */
export function playRecipe(graph: Graph, effect: Efekt, t0: number): number {
  return recipes[effect](graph, t0);
}

// The noise pipeline: raw microphone -> RNNoise worklet -> a stream for the
// peers, in an own 48 kHz audio context. Switching suppression only re-routes
// the source, so the processed stream (and the peers' track) stays the same.
// The speaking indicator's analyser listens to what the peers get, in the same
// context.
import { NOISE_SAMPLE_RATE, type AudioEnv } from './env';
import { analyserMeter, createLevelAnalyser, type LevelMeter } from './speaking';
import type { NoiseContext } from './noise-context';
import { closeNoiseContext, type SpareNoiseContext } from './spare-noise-context';
import { createUnheardContext } from './unheard-context';

export interface NoisePipeline {
  /** The processed stream the peers receive. */
  readonly akis: MediaStream;
  /** The raw microphone stream. */
  readonly ham: MediaStream;
  /** Whether suppression is on. */
  readonly acik: boolean;
  /** The level of the processed stream; closed with the pipeline. */
  readonly meter: LevelMeter;
  ayarla(on: boolean): void;
  birak(): void;
}

/**
 * How long the context may take to start. A context that can never start
 * (no user activation left after a reload in some webviews) must not hold the
 * voice session: past this the build fails and the raw microphone is used.
 */
export const CONTEXT_START_LIMIT_MS = 4000;

function startWithin(context: AudioContext, ms: number): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('ses baglami baslamadi')), ms);
    context.resume().then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** Resumes the context kept from an earlier room; null when there is none or it does not start. */
async function resumeSpare(spare: SpareNoiseContext): Promise<NoiseContext | null> {
  const kept = spare.take();
  if (!kept) return null;
  let noise: NoiseContext;
  try {
    noise = await kept;
  } catch {
    return null;
  }
  try {
    await startWithin(noise.context, CONTEXT_START_LIMIT_MS);
    return noise;
  } catch {
    closeNoiseContext(noise);
    return null;
  }
}

/**
 * Starts the pipeline's context: the one kept from an earlier room, else a
 * new one. It needs no microphone, so it runs while the microphone opens; a
 * failure closes the context.
 */
export async function startNoiseContext(
  env: Pick<AudioEnv, 'createAudioContext' | 'loadNoiseBuild' | 'workletUrl'>,
  spare: SpareNoiseContext,
): Promise<NoiseContext> {
  const kept = await resumeSpare(spare);
  if (kept) return kept;
  const context = createUnheardContext(env, { sampleRate: NOISE_SAMPLE_RATE });
  try {
    const [wasm] = await Promise.all([env.loadNoiseBuild(), context.audioWorklet.addModule(env.workletUrl)]);
    await startWithin(context, CONTEXT_START_LIMIT_MS);
    return { context, wasm, node: null };
  } catch (error) {
    void context.close().catch(() => {});
    throw error;
  }
}

/**
 * A destination for the stream the peers receive, with one channel: the
 * microphone and the suppressor give one, and the node's default of two made
 * the send path carry a second, identical channel from the context to the
 * encoder for the whole call.
 */
export function peerStreamDestination(context: AudioContext): MediaStreamAudioDestinationNode {
  const destination = context.createMediaStreamDestination();
  destination.channelCount = 1;
  return destination;
}

/** Puts back a context being started for a microphone that did not open. */
export function dropNoiseContext(started: Promise<NoiseContext>, spare: SpareNoiseContext): void {
  started.then((noise) => spare.give(noise)).catch(() => {});
}

/**
 * Builds the pipeline on the raw stream in a started context; a failure closes
 * the context. Its release hands the context to `spare`.
 */
export function buildNoisePipeline(
  raw: MediaStream,
  on: boolean,
  env: Pick<AudioEnv, 'createNoiseNode'>,
  noise: NoiseContext,
  spare: SpareNoiseContext,
): NoisePipeline {
  const { context, wasm } = noise;
  try {
    const source = context.createMediaStreamSource(raw);
    const node = noise.node ?? (noise.node = env.createNoiseNode(context, wasm));
    const destination = peerStreamDestination(context);
    const analyser = createLevelAnalyser(context);
    node.connect(destination);
    node.connect(analyser);
    const route = (through: boolean) => {
      if (through) {
        source.connect(node);
      } else {
        source.connect(destination);
        source.connect(analyser);
      }
    };
    let acik = on;
    route(acik);
    return {
      akis: destination.stream,
      ham: raw,
      get acik() {
        return acik;
      },
      meter: analyserMeter(analyser),
      ayarla(next: boolean) {
        if (next === acik) return;
        source.disconnect();
        route(next);
        acik = next;
      },
      birak() {
        raw.getTracks().forEach((t) => t.stop());
        destination.stream.getTracks().forEach((t) => t.stop());
        source.disconnect();
        node.disconnect();
        spare.give(noise);
      },
    };
  } catch (error) {
    closeNoiseContext(noise);
    throw error;
  }
}

// Audio contexts that nothing is heard from: the noise pipeline, the silent
// fallback and a level meter only feed a stream or an analyser. Such a context
// opens no output device where the webview knows that option, and renders in
// 40 ms blocks instead of the device's 10 ms ones: a quarter of the
// audio-thread wake-ups for the whole call (a page in a call of three spends
// about a sixth less of a core than with 20 ms blocks; 30 ms ones save little),
// for about 15 ms more delay to the peers on average than 20 ms blocks (half a
// block more waiting, and a few ms more in their jitter buffers).
import type { AudioEnv, VoiceContextOptions } from './env';

export const UNHEARD_LATENCY_S = 0.04;

export const UNHEARD_CONTEXT: VoiceContextOptions = { latencyHint: UNHEARD_LATENCY_S, sinkId: { type: 'none' } };

/**
 * Creates such a context with `options` on top. A webview that refuses the
 * "no device" sink gets the same context on its default output instead.
 */
export function createUnheardContext(env: Pick<AudioEnv, 'createAudioContext'>, options: AudioContextOptions = {}): AudioContext {
  try {
    return env.createAudioContext({ ...UNHEARD_CONTEXT, ...options });
  } catch {
    const { sinkId: _sink, ...rest } = UNHEARD_CONTEXT;
    return env.createAudioContext({ ...rest, ...options });
  }
}

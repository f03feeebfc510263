// Audio contexts that nothing is heard from: the noise pipeline, the silent
// fallback and a level meter only feed a stream or an analyser. Such a context
// opens no output device where the webview knows that option, and renders in
// 20 ms blocks instead of the device's 10 ms ones: half the audio-thread
// wake-ups for the whole call, for about 10 ms more delay to the peers.
import type { AudioEnv, VoiceContextOptions } from './env';

export const UNHEARD_LATENCY_S = 0.02;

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

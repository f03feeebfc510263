// The page's sound effects. The root component starts them; the sounds
// settings page uses playTestEffect and reapplyEffectOutput.
import { setStateConsumer } from '../state/consumers';
import { createSoundEffects } from './player';
import { whenIdle } from './schedule';

export type { Efekt } from './differences';
export { createSoundEffects, type SoundEffects } from './player';

/**
 * The effects' context renders in 40 ms blocks instead of the device's 10 ms:
 * a quarter of the audio-thread wake-ups for as long as it runs (while sounds
 * and their reverb tails play: with messages a second apart, all the time),
 * for a sound that starts a few tens of ms later.
 */
export const EFFECTS_CONTEXT: AudioContextOptions = { latencyHint: 0.04 };

const pageEffects = createSoundEffects({ createContext: () => new AudioContext(EFFECTS_CONTEXT) });

/**
 * Hands every snapshot to the sound effects and builds their audio graph when
 * the page is first idle; the returned function stops both.
 */
export function startSoundEffects(): () => void {
  const stop = setStateConsumer('sounds', pageEffects.onSnapshot);
  const cancelPrepare = whenIdle(pageEffects.prepare);
  return () => {
    cancelPrepare();
    stop();
  };
}

/** The settings page's "try effect" button: the join sound, even with effects off. */
export function playTestEffect(): void {
  pageEffects.playTest();
}

/** After the effects volume or the output device changed. */
export function reapplyEffectOutput(): void {
  pageEffects.reapplyOutput();
}

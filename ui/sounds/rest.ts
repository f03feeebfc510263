// Lets the audio context rest between sounds: a running context renders
// silence on the audio threads for as long as it lives. It is suspended once
// the last sound's tail has ended and a short quiet time has passed, and
// resumed before the next sound (a context the page suspended itself needs no
// gesture for that). Context time stands still while suspended, so a sound
// scheduled meanwhile plays once the context runs again.
import type { EffectAudioContext } from './synth';

/**
 * How long the context keeps running after the last sound has ended. A
 * running context costs the webview's audio threads about as much silent as
 * playing (in 20 ms blocks about 12 ms of CPU a second, its renderer's
 * thread and the audio service's together; less in its 40 ms blocks), and a
 * resume with its suspend costs about what 0.3 s of running does (3-4 ms,
 * mostly messages between the processes): waiting longer than that for a next
 * sound costs more than resuming for it.
 */
export const REST_AFTER_MS = 300;

export interface ContextWaker {
  /** Before a sound is scheduled: resumes a resting context, or one the webview keeps suspended. */
  wake(): void;
  /** After a sound is scheduled that ends at `end` (context time): rest only after it. */
  soundsUntil(end: number): void;
  /** The context is done with: closed instead of resting, once every sound scheduled so far has ended. */
  close(): void;
}

export function createContextWaker(
  context: EffectAudioContext,
  gestures: Pick<EventTarget, 'addEventListener'>,
): ContextWaker {
  /** Suspended by rest(), or resuming from it: no gesture is needed. */
  let resting: 'no' | 'suspended' | 'resuming' = 'no';
  let resumeOnPress = false;
  /** Wall-clock time when every sound scheduled so far has ended. */
  let quietAt = 0;
  /** Context time when every sound scheduled so far has ended. */
  let lastEnd = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let closing = false;

  const failed = (error: unknown) => console.error('[efekt] calinamadi:', error);
  const resume = () => void context.resume().catch(failed);

  function rest(): void {
    timer = null;
    if (resting === 'resuming') {
      soundsUntil(context.currentTime);
      return;
    }
    if (closing) {
      void context.close().catch(failed);
      return;
    }
    // A context the webview keeps suspended waits for the pointer press instead.
    if (context.state !== 'running') return;
    resting = 'suspended';
    void context.suspend().catch(failed);
  }

  function soundsUntil(end: number): void {
    lastEnd = Math.max(lastEnd, end);
    const now = Date.now();
    quietAt = Math.max(quietAt, now + Math.max(0, end - context.currentTime) * 1000);
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(rest, quietAt - now + REST_AFTER_MS);
  }

  function wake(): void {
    // The state reads suspended until the resume settles.
    if (resting === 'resuming') return;
    if (resting === 'suspended') {
      resting = 'resuming';
      context.resume().then(
        () => {
          resting = 'no';
          // Context time stood still until now: the sounds end that much later.
          soundsUntil(lastEnd);
        },
        (error: unknown) => {
          resting = 'no';
          failed(error);
        },
      );
      return;
    }
    // The webview may keep a context suspended until a user gesture.
    if (context.state !== 'suspended') return;
    resume();
    if (resumeOnPress) return;
    resumeOnPress = true;
    gestures.addEventListener(
      'pointerdown',
      () => {
        resumeOnPress = false;
        if (closing) return;
        resume();
        soundsUntil(context.currentTime);
      },
      { once: true },
    );
  }

  function close(): void {
    if (closing) return;
    closing = true;
    // Nothing left to play: no rest is coming that would close it.
    if (timer === null && resting !== 'resuming') rest();
  }

  return { wake, soundsUntil, close };
}

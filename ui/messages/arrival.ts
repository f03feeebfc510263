// A message that comes in while its channel is shown slides in. The motion is
// played from script, not by a style rule: the interface's framework listens
// for animation events at its root, so a style animation's start and end each
// cost the page an event and a frame of their own with every message.

/** The motion's length. */
export const ARRIVAL_MS = 180;
/** How far the row rises into place, in pixels. */
const RISE_PX = 4;
/**
 * Where no GPU draws the window, every frame that moves the row costs the
 * compositors, the window and the X server a frame's work (the window is
 * drawn again whole, about 4 ms of the program's and its renderer's CPU): at
 * 60 frames a second, a dozen per message. Stepped, the motion changes (and
 * is drawn) this many times, 90 ms apart, which a 4 px rise and fade hides.
 */
export const ARRIVAL_STEPS = 3;

/** The list's own entrance curve (`ease-out`, as `mesaj-gir` in messages.css) at x in [0, 1]. */
function easeOut(x: number): number {
  // cubic-bezier(0, 0, 0.58, 1): find the curve's parameter for x, then its height.
  const along = (t: number, p1: number, p2: number) => 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t;
  let low = 0;
  let high = 1;
  for (let i = 0; i < 30; i++) {
    const middle = (low + high) / 2;
    if (along(middle, 0, 0.58) < x) low = middle;
    else high = middle;
  }
  return along((low + high) / 2, 0, 1);
}

/**
 * The row's steps, each held until the next: the first is drawn in the frame
 * that brings the row, the last (in place, fully shown) when the motion ends.
 * Starting hidden instead would spend a frame on a row no one sees, and
 * reaching the last step before the end a frame more as the motion ends.
 */
function arrivalKeyframes(): Keyframe[] {
  const steps: Keyframe[] = [];
  for (let step = 1; step < ARRIVAL_STEPS; step++) {
    const shown = easeOut(step / ARRIVAL_STEPS);
    steps.push({
      offset: (step - 1) / (ARRIVAL_STEPS - 1),
      opacity: shown,
      transform: `translateY(${(RISE_PX * (1 - shown)).toFixed(3)}px)`,
      easing: 'step-end',
    });
  }
  steps.push({ offset: 1, opacity: 1, transform: 'none' });
  return steps;
}

const KEYFRAMES = arrivalKeyframes();
// Held at its end: a motion that lets go of the row as it ends makes the page
// lay out its layers and paint once more, a frame after the motion.
const TIMING: KeyframeAnimationOptions = { duration: ARRIVAL_MS, fill: 'forwards' };

/** The system's wish for less motion, or null where it cannot be asked. */
function systemMotionQuery(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
}

/**
 * A ref callback for one list's rows that plays the arrival on each row it is
 * given as the row mounts. Rows that come together (a burst in one snapshot)
 * each play theirs to the end. A motion that has ended is held there only
 * until the next row comes: it lets go then, in a frame that paints anyway.
 */
export function createArrival(): (row: HTMLElement | null) => void {
  let held: Animation[] = [];
  let system: MediaQueryList | null | undefined;
  // The user's appearance setting marks the page's root.
  const reduced = () =>
    document.documentElement.getAttribute('data-hareket') === 'azalt' || ((system ??= systemMotionQuery())?.matches ?? false);
  return (row) => {
    if (!row || typeof row.animate !== 'function' || reduced()) return;
    held = held.filter((motion) => {
      if (motion.playState === 'running') return true;
      motion.cancel();
      return false;
    });
    held.push(row.animate(KEYFRAMES, TIMING));
  };
}

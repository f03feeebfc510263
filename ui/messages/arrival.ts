// A message that comes in while its channel is shown slides in. The motion is
// played from script, not by a style rule: the interface's framework listens
// for animation events at its root, so a style animation's start and end each
// cost the page an event and a frame of their own with every message.

/** The list's own entrance (`mesaj-gir` in messages.css), at the row's pace. */
const KEYFRAMES: Keyframe[] = [
  { opacity: 0, transform: 'translateY(4px)', easing: 'ease-out' },
  { opacity: 1, transform: 'none' },
];
/** The motion's length. */
export const ARRIVAL_MS = 180;
/**
 * Where no GPU draws the window, every frame that moves the row costs the
 * compositors, the window and the X server a frame's work: at 60 frames a
 * second, a dozen per message. Stepped, the motion changes (and is drawn)
 * this many times, about 28 a second, which a 4 px rise and fade hides.
 */
export const ARRIVAL_STEPS = 5;
// Held at its end: a motion that lets go of the row as it ends makes the page
// lay out its layers and paint once more, a frame after the motion.
const TIMING: KeyframeAnimationOptions = {
  duration: ARRIVAL_MS,
  easing: `steps(${ARRIVAL_STEPS}, jump-end)`,
  fill: 'forwards',
};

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

// A message that comes in while its channel is shown slides in. The motion is
// played from script, not by a style rule: the interface's framework listens
// for animation events at its root, so a style animation's start and end each
// cost the page an event and a frame of their own with every message.

/** The list's own entrance (`mesaj-gir` in messages.css), at the row's pace. */
const KEYFRAMES: Keyframe[] = [
  { opacity: 0, transform: 'translateY(4px)' },
  { opacity: 1, transform: 'none' },
];
const TIMING: KeyframeAnimationOptions = { duration: 180, easing: 'ease-out' };

/** The system's wish for less motion, or null where it cannot be asked. */
function systemMotionQuery(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
}

/**
 * A ref callback for one list's rows that plays the arrival on each row it is
 * given as the row mounts. The newest of them keeps its own layer after the
 * motion, until the next one comes: dropping the layer as the motion ends
 * would lay out, paint and re-layer the page once more per message, where the
 * next arrival re-layers it anyway.
 */
export function createArrival(): (row: HTMLElement | null) => void {
  let layered: HTMLElement | null = null;
  let system: MediaQueryList | null | undefined;
  // The user's appearance setting marks the page's root.
  const reduced = () =>
    document.documentElement.getAttribute('data-hareket') === 'azalt' || ((system ??= systemMotionQuery())?.matches ?? false);
  return (row) => {
    if (!row || typeof row.animate !== 'function' || reduced()) return;
    if (layered !== null && layered !== row) layered.style.removeProperty('will-change');
    layered = row;
    row.style.willChange = 'transform, opacity';
    row.animate(KEYFRAMES, TIMING);
  };
}

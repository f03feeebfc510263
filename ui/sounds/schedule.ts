// When the sound effects do their costly audio work: never between a snapshot
// and the frame that shows it.

/** A page hidden meanwhile draws no frame; the step then runs after this long at the latest. */
export const FRAME_WAIT_LIMIT_MS = 1000;

/**
 * Runs `step` once, in a task after the next frame is painted. A hidden page
 * paints nothing, so there it runs at once.
 */
export function afterNextPaint(step: () => void): void {
  if (document.visibilityState !== 'visible' || typeof requestAnimationFrame !== 'function') {
    step();
    return;
  }
  let done = false;
  let limit: ReturnType<typeof setTimeout> | null = null;
  const once = () => {
    if (done) return;
    done = true;
    if (limit !== null) clearTimeout(limit);
    document.removeEventListener('visibilitychange', once);
    step();
  };
  // A frame callback runs just before the paint; the task it queues, after it.
  requestAnimationFrame(() => setTimeout(once, 0));
  document.addEventListener('visibilitychange', once);
  limit = setTimeout(once, FRAME_WAIT_LIMIT_MS);
}

/**
 * Runs `step` once when the page is next idle; the returned function cancels
 * it. Without idle callbacks on the platform nothing runs.
 */
export function whenIdle(step: () => void): () => void {
  if (typeof requestIdleCallback !== 'function') return () => {};
  const id = requestIdleCallback(() => step());
  return () => cancelIdleCallback(id);
}

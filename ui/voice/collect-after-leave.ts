// What a voice room leaves behind once it is over (closed connections, their
// statistics reports, stopped tracks, the sound effects' retired graph) is
// garbage the script engine does not hurry to collect: its own heap is small,
// while what those objects hold lives outside it, tens of megabytes in a call
// with video. Where the desktop program lets the page ask for a collection, one
// is made a while after leaving, when the leave sound has ended and its graph
// has closed. Elsewhere (a browser) nothing is done.

/** How long after leaving the collection comes. */
export const COLLECT_AFTER_LEAVE_MS = 5000;

type Collector = () => void;

function collector(): Collector | null {
  const gc = (globalThis as { gc?: unknown }).gc;
  return typeof gc === 'function' ? (gc as Collector) : null;
}

let pending: ReturnType<typeof setTimeout> | null = null;

/** Asks for one collection after the leave has settled; leaving again before then moves it. */
export function collectAfterLeave(): void {
  if (!collector()) return;
  if (pending !== null) clearTimeout(pending);
  pending = setTimeout(() => {
    pending = null;
    collector()?.();
  }, COLLECT_AFTER_LEAVE_MS);
}

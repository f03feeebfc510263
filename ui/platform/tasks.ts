// Running work after the tasks already queued, without timer clamping or
// throttling.

// One channel carries every run, in order: making a channel per run costs the
// page more than most runs do. Held here, it is never collected on the way.
let channel: MessageChannel | null = null;
const queued: (() => void)[] = [];

/** Runs after the tasks already queued (messages that arrived meanwhile). */
export function nextTask(run: () => void): void {
  if (!channel) {
    channel = new MessageChannel();
    channel.port1.onmessage = () => queued.shift()?.();
    // Under Node (the unit tests) an open port would keep the process alive.
    (channel.port1 as { unref?: () => void }).unref?.();
  }
  queued.push(run);
  channel.port2.postMessage(null);
}

/** The page's side of frames and visibility that afterPaint needs. */
export interface FrameSource {
  readonly hidden: boolean;
  requestFrame(run: () => void): void;
  onHidden(run: () => void): () => void;
}

// Who waits for the page to turn hidden. One listener serves them all: adding
// and removing one per packet costs the page more than the packet's own answer.
const onHidden = new Set<() => void>();
let listening = false;

export const pageFrames: FrameSource = {
  get hidden() {
    return document.visibilityState === 'hidden';
  },
  requestFrame: (run) => requestAnimationFrame(() => run()),
  onHidden(run) {
    if (!listening) {
      listening = true;
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'hidden') [...onHidden].forEach((waiting) => waiting());
      });
    }
    onHidden.add(run);
    return () => onHidden.delete(run);
  },
};

/** A frame may not come while the page is visible (an occluded window); then this long at most. */
export const PAINT_WAIT_LIMIT_MS = 250;

/**
 * Runs `done` once, after the next frame is painted: work queued before it
 * (a packet's handling, the render it causes) lands in that frame. A hidden
 * page paints no frames, so there it runs after the tasks already queued, as
 * it does when the page turns hidden meanwhile or no frame comes in time.
 */
export function afterPaint(done: () => void, frames: FrameSource = pageFrames): void {
  let fired = false;
  let stopWatching = () => {};
  let timer: ReturnType<typeof setTimeout> | undefined;
  const fire = () => {
    if (fired) return;
    fired = true;
    stopWatching();
    clearTimeout(timer);
    done();
  };
  const soon = () => nextTask(fire);
  if (frames.hidden) {
    soon();
    return;
  }
  stopWatching = frames.onHidden(soon);
  timer = setTimeout(soon, PAINT_WAIT_LIMIT_MS);
  // A task queued from the frame's callbacks runs once that frame is painted.
  frames.requestFrame(soon);
}

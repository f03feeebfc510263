// A message that comes in while its channel is shown slides in. The motion is
// played from script, not by a style rule: the interface's framework listens
// for animation events at its root, so a style animation's start and end each
// cost the page an event and a frame of their own with every message.
//
// Its steps are set on the row's own style by timers, on a layer of its own
// while it moves, and not played as an animation: a running animation, even a
// stepped one, has the page's compositor tick it and ask the window for a
// frame at every vsync of its 0.18 s, a round trip between the processes each
// time, where a step set at its time costs its one frame and nothing between.

/** The motion's length. */
export const ARRIVAL_MS = 180;
/** How far the row rises into place, in pixels. */
const RISE_PX = 4;
/**
 * Where no GPU draws the window, every frame that moves the row costs the
 * compositors, the window and the X server a frame's work (the window is
 * drawn again whole, about 6 ms of the program's and its renderer's CPU): at
 * 60 frames a second, a dozen per message. Stepped, the motion changes (and
 * is drawn) this many times over its length: the row comes partly faded and
 * a little low, and settles in place when the motion ends, one frame more
 * than a message without motion costs.
 */
export const ARRIVAL_STEPS = 2;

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

interface ArrivalStep {
  /** Milliseconds after the row mounts. */
  readonly at: number;
  readonly opacity: string;
  readonly transform: string;
}

/**
 * The row's steps, each held until the next: the first is drawn in the frame
 * that brings the row, the last (in place, fully shown) when the motion ends.
 * Starting hidden instead would spend a frame on a row no one sees, and
 * reaching the last step before the end a frame more as the motion ends.
 */
function arrivalSteps(): ArrivalStep[] {
  const steps: ArrivalStep[] = [];
  for (let step = 1; step < ARRIVAL_STEPS; step++) {
    const shown = easeOut(step / ARRIVAL_STEPS);
    steps.push({
      at: (ARRIVAL_MS * (step - 1)) / (ARRIVAL_STEPS - 1),
      opacity: String(shown),
      transform: `translateY(${(RISE_PX * (1 - shown)).toFixed(3)}px)`,
    });
  }
  // In place on its layer: only the layer's values change, so the page is
  // neither painted nor layered again for the last step.
  steps.push({ at: ARRIVAL_MS, opacity: '1', transform: 'translateY(0px)' });
  return steps;
}

const STEPS = arrivalSteps();

/** A row's motion, running or held at its end. */
interface Motion {
  readonly row: HTMLElement;
  readonly endsAt: number;
  readonly timers: ReturnType<typeof setTimeout>[];
}

function show(row: HTMLElement, step: ArrivalStep): void {
  row.style.opacity = step.opacity;
  row.style.transform = step.transform;
}

/** The row goes back to its own style and off its layer. */
function letGo(motion: Motion): void {
  for (const timer of motion.timers) clearTimeout(timer);
  const { style } = motion.row;
  style.removeProperty('will-change');
  style.removeProperty('opacity');
  style.removeProperty('transform');
}

/** The system's wish for less motion, or null where it cannot be asked. */
function systemMotionQuery(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
}

/**
 * A ref callback for one list's rows that plays the arrival on each row it is
 * given as the row mounts. Rows that come together (a burst in one snapshot)
 * each play theirs to the end. A motion that has ended is held there (the row
 * on its layer) only until the next row comes: it lets go then, in a frame
 * that paints anyway; letting go as it ends would lay out the page's layers
 * and paint once more, a frame after the motion.
 */
export function createArrival(): (row: HTMLElement | null) => void {
  let held: Motion[] = [];
  let system: MediaQueryList | null | undefined;
  // The user's appearance setting marks the page's root.
  const reduced = () =>
    document.documentElement.getAttribute('data-hareket') === 'azalt' || ((system ??= systemMotionQuery())?.matches ?? false);
  return (row) => {
    if (!row || reduced()) return;
    const now = Date.now();
    held = held.filter((motion) => {
      if (motion.endsAt > now) return true;
      letGo(motion);
      return false;
    });
    row.style.willChange = 'opacity, transform';
    const [first, ...later] = STEPS;
    show(row, first!);
    const timers = later.map((step) => setTimeout(() => show(row, step), step.at));
    held.push({ row, endsAt: now + ARRIVAL_MS, timers });
  };
}

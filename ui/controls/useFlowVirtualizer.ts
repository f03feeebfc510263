// The virtualizer behind a long list whose rows stand in normal flow: the
// rendered rows sit between a space for the rows before them and one for the
// rows after, so a row that comes, goes or changes its size moves the others
// by layout alone and writes no style on them.
//
// A row's size comes from the resize observer's entry, after the browser has
// laid the row out: nothing reads the layout while React commits. A change of
// size or scroll renders the list again only when the rows to render or the
// spaces change, and then at once, in the same task, before the frame is drawn.
//
// When the rows change, the rows the reader sees keep their place: the
// scroll position moves with the first of them (see readingPlace.ts), in the
// render that lays the new rows out, so the rows rendered are the ones in view.
import { Virtualizer, type VirtualItem, type VirtualizerOptions } from '@tanstack/react-virtual';
import { useLayoutEffect, useReducer, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { bottomUpRowMovesView, movedBy, readingPlace, type ReadingPlace } from './readingPlace';

type Scroller = Virtualizer<HTMLDivElement, Element>;
export type FlowVirtualizerOptions = Omit<VirtualizerOptions<HTMLDivElement, Element>, 'onChange'>;

/** One rendered row and the space to leave before it, after the previous one. */
export interface PlacedRow {
  readonly item: VirtualItem;
  readonly spaceBefore: number;
}

/** The rendered rows in the virtualizer's order, and the space before and after them. */
export interface RowPlan {
  readonly rows: readonly PlacedRow[];
  readonly before: number;
  readonly after: number;
}

/**
 * Lays the virtualizer's rendered rows out in flow. Rows next to each other
 * need no space between them beyond the list's gap; a row kept apart (the one
 * holding the focus) stands after a spacer as tall as the rows it skips,
 * which itself sits between two gaps.
 */
export function planRows(instance: Scroller): RowPlan {
  const items = instance.getVirtualItems();
  const gap = instance.options.gap;
  const rows: PlacedRow[] = [];
  let previous: VirtualItem | undefined;
  for (const item of items) {
    const spaceBefore = previous === undefined || item.index === previous.index + 1 ? 0 : Math.max(0, item.start - previous.end - 2 * gap);
    rows.push({ item, spaceBefore });
    previous = item;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const total = instance.getTotalSize();
  return {
    rows,
    before: first ? first.start : 0,
    after: last ? Math.max(0, total - last.end) : total,
  };
}

/** What a render of the plan puts into the page: equal keys, equal pages. */
function planKey(plan: RowPlan): string {
  return `${plan.before}|${plan.after}|${plan.rows.map((row) => `${row.item.index}:${row.spaceBefore}`).join(',')}`;
}

/** What the list tells about its rows, so that the reader's rows keep their place. */
export interface ReadingOptions {
  /** A new value whenever the rows change (the list's items). */
  readonly rows: unknown;
  /** A bottom-up list: the virtualizer counts from its last row and its end. */
  readonly fromEnd: boolean;
  /** How far the rows start from the scroller's own start (its end, bottom-up). */
  readonly origin: () => number;
  /** A row's place in the virtualizer's order, or -1 when it is gone. */
  readonly indexOfKey: (key: string | number | bigint) => number;
}

export interface FlowVirtualizer {
  readonly virtualizer: Scroller;
  /** The rows to render now, and the spaces around them. */
  readonly plan: RowPlan;
  /**
   * Scrolls to `target` inside React's commit (a layout effect), and renders
   * the list again there if that asks for other rows or spaces.
   */
  readonly moveTo: (target: number) => void;
}

/**
 * Whether the rows in view keep their place when rows change: not while the
 * list renders every row (the browser keeps it), nor at the list's start: a
 * top-down list there shows its first rows as they come, as the browser's
 * anchoring does, and a bottom-up one stays at its newest row.
 */
function keepsPlace(instance: Scroller, next: FlowVirtualizerOptions): boolean {
  const offset = instance.scrollOffset;
  if (!instance.options?.enabled || !next.enabled || instance.scrollElement === null || offset === null) return false;
  return offset >= 1;
}

export function useFlowVirtualizer(options: FlowVirtualizerOptions, reading: ReadingOptions): FlowVirtualizer {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  // What the last render put into the page.
  const drawn = useRef('');
  // React's commit applies an update scheduled inside it before it ends;
  // flushSync is for callers outside React.
  const committing = useRef(false);
  const refresh = (instance: Scroller) => {
    if (planKey(planRows(instance)) === drawn.current) return;
    if (committing.current) rerender();
    else flushSync(rerender);
  };
  const inCommit = (run: () => void) => {
    committing.current = true;
    try {
      run();
    } finally {
      committing.current = false;
    }
  };
  const resolved: VirtualizerOptions<HTMLDivElement, Element> = { ...options, onChange: refresh };
  const [virtualizer] = useState(() => {
    const instance: Scroller = new Virtualizer(resolved);
    const measure = instance.measureElement;
    // Called by React as a row mounts or unmounts, inside its commit.
    instance.measureElement = (node) => inCommit(() => measure(node));
    if (reading.fromEnd) instance.shouldAdjustScrollPositionOnItemSizeChange = bottomUpRowMovesView(reading.origin);
    return instance;
  });

  // Rows are fractions of a pixel tall, and the browser keeps whole pixels
  // of a scroll position: the exact position the list last moved to, so that
  // the rows in view stay within half a pixel of their place however often
  // rows change.
  const wanted = useRef<number | null>(null);
  // The position the rendered rows stand for, written to the scroller once committed.
  const toWrite = useRef<number | null>(null);
  const seenRows = useRef(reading.rows);
  let place: ReadingPlace | null = null;
  if (seenRows.current !== reading.rows) {
    seenRows.current = reading.rows;
    if (keepsPlace(virtualizer, options)) place = readingPlace(virtualizer, reading.fromEnd, reading.origin());
  }
  virtualizer.setOptions(resolved);
  if (place !== null) {
    const moved = movedBy(virtualizer, place, reading.fromEnd, reading.indexOfKey);
    const offset = virtualizer.scrollOffset ?? 0;
    if (moved !== null && moved !== 0) {
      // Within a pixel of the last wanted position, the view has not been moved since.
      const from = wanted.current !== null && Math.abs(wanted.current - offset) < 1 ? wanted.current : offset;
      const target = Math.max(0, from + moved);
      wanted.current = target;
      toWrite.current = target;
      virtualizer.scrollOffset = target;
    }
  }

  useLayoutEffect(() => virtualizer._didMount(), [virtualizer]);
  useLayoutEffect(() => inCommit(virtualizer._willUpdate));
  // Written at once: the next change may come before the scroll event.
  useLayoutEffect(() => {
    const target = toWrite.current;
    toWrite.current = null;
    if (target !== null) virtualizer.options.scrollToFn(target, { adjustments: 0, behavior: 'auto' }, virtualizer);
  });

  const plan = planRows(virtualizer);
  drawn.current = planKey(plan);
  return {
    virtualizer,
    plan,
    moveTo: (target: number) => {
      wanted.current = target;
      virtualizer.scrollOffset = target;
      virtualizer.options.scrollToFn(target, { adjustments: 0, behavior: 'auto' }, virtualizer);
      inCommit(() => refresh(virtualizer));
    },
  };
}

/**
 * A row's size from the resize observer's entry, after layout. As the row
 * mounts, before any layout, there is none yet (null): the row keeps the size
 * the list already gave it, and mounting reads nothing from the page. Without
 * a resize observer the row is measured at once.
 *
 * Fractions of a pixel are kept: a space for rows rounded to whole pixels
 * differs from the rows themselves, and each row coming into or out of the
 * rendered range would move the rows in view by the difference.
 */
export function measuredSize(element: Element, entry: ResizeObserverEntry | undefined, instance: Scroller): number | null {
  const box = entry?.borderBoxSize?.[0];
  if (box) return box.blockSize;
  if (entry === undefined && instance.targetWindow?.ResizeObserver) return null;
  return (element as HTMLElement).offsetHeight;
}

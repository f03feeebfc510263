// The virtualizer behind a long list whose rows stand in normal flow: the
// rendered rows sit between a space for the rows before them and one for the
// rows after, so a row that comes, goes or changes its size moves the others
// by layout alone and writes no style on them.
//
// A row's size comes from the resize observer's entry, after the browser has
// laid the row out: nothing reads the layout while React commits. A change of
// size or scroll renders the list again only when the rows to render or the
// spaces change, and then at once, in the same task, before the frame is drawn.
import { Virtualizer, type VirtualItem, type VirtualizerOptions } from '@tanstack/react-virtual';
import { useLayoutEffect, useReducer, useRef, useState } from 'react';
import { flushSync } from 'react-dom';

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

export interface FlowVirtualizer {
  readonly virtualizer: Scroller;
  /** The rows to render now, and the spaces around them. */
  readonly plan: RowPlan;
  /**
   * Renders the list again if the virtualizer's state, changed by the caller
   * inside React's commit (a layout effect), asks for other rows or spaces.
   */
  readonly refreshInCommit: () => void;
}

export function useFlowVirtualizer(options: FlowVirtualizerOptions): FlowVirtualizer {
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
    return instance;
  });
  virtualizer.setOptions(resolved);

  useLayoutEffect(() => virtualizer._didMount(), [virtualizer]);
  useLayoutEffect(() => inCommit(virtualizer._willUpdate));

  const plan = planRows(virtualizer);
  drawn.current = planKey(plan);
  return { virtualizer, plan, refreshInCommit: () => inCommit(() => refresh(virtualizer)) };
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

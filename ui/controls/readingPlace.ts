// Where the reader of a long list is: the first row in view, by key, and where
// its edge facing the list's start stands. When rows come, go, move or change
// size, the list scrolls by as much as that edge moved, so the rows the
// reader sees stay where they are, whatever changed above or around them.
//
// Positions here are the virtualizer's: from the list's first row, which for
// a bottom-up list is its last (newest) row, counted upwards.
import type { Virtualizer } from '@tanstack/react-virtual';

type Scroller = Virtualizer<HTMLDivElement, Element>;
type Key = string | number | bigint;

/** Rows after the first in view taken along, in case the first one goes. */
const FALLBACK_ROWS = 24;

/** A row in view and where its edge facing the list's start stood. */
interface Mark {
  readonly key: Key;
  readonly edge: number;
}

/** The rows in view, the first one first. */
export type ReadingPlace = readonly Mark[];

/**
 * The rows in view, from the one at the view's far edge (the top of a
 * bottom-up list, where the reader starts reading), by the layout the
 * virtualizer holds now. `origin` is how far the rows start from the
 * scroller's own start (padding, and anything shown before the rows).
 */
export function readingPlace(instance: Scroller, fromEnd: boolean, origin: number): ReadingPlace {
  const offset = instance.scrollOffset ?? 0;
  // Builds the layout for the rows as they were, if a size changed since.
  instance.getTotalSize();
  const measurements = instance.measurementsCache;
  const count = measurements.length;
  if (count === 0) return [];
  const height = instance.scrollRect?.height ?? 0;
  const marks: Mark[] = [];
  if (fromEnd) {
    // The top of the view, counted from the list's end.
    const line = offset + height - origin;
    const first = instance.getVirtualItemForOffset(line);
    if (!first) return [];
    for (let index = first.index; index >= 0 && marks.length < FALLBACK_ROWS; index -= 1) {
      const item = measurements[index]!;
      if (item.end < offset - origin) break;
      marks.push({ key: item.key, edge: item.end });
    }
  } else {
    const line = offset - origin;
    const found = instance.getVirtualItemForOffset(line);
    if (!found) return [];
    // A line in the gap after a row is already past it.
    const start = found.end <= line ? found.index + 1 : found.index;
    for (let index = start; index < count && marks.length < FALLBACK_ROWS; index += 1) {
      const item = measurements[index]!;
      if (item.start > line + height) break;
      marks.push({ key: item.key, edge: item.start });
    }
  }
  return marks;
}

/**
 * How far the first row of `place` still in the list moved its edge in the
 * layout the virtualizer holds now (after the rows changed), or null when
 * none of them is left.
 */
export function movedBy(
  instance: Scroller,
  place: ReadingPlace,
  fromEnd: boolean,
  indexOfKey: (key: Key) => number,
): number | null {
  if (place.length === 0) return null;
  // Builds the layout for the rows as they are now.
  instance.getTotalSize();
  const measurements = instance.measurementsCache;
  for (const mark of place) {
    const index = indexOfKey(mark.key);
    const item = index === -1 ? undefined : measurements[index];
    if (item === undefined) continue;
    return (fromEnd ? item.end : item.start) - mark.edge;
  }
  return null;
}

/**
 * Whether a row that changed size moves the rows the reader sees, so that
 * the scroll position must follow it (a top-down list leaves this to the
 * virtualizer: rows above the view). A bottom-up list stands on its end, so
 * a row below the top of the view pushes every row above it up: one that
 * changes while shown, the first row in view included, or one measured for
 * the first time wholly below that line. A row measured for the first time
 * across the top of the view (scrolled into view from above) keeps its
 * shown part where it is instead.
 */
export function bottomUpRowMovesView(origin: () => number) {
  return (item: { key: Key; start: number; end: number }, _delta: number, instance: Scroller): boolean => {
    const offset = instance.scrollOffset ?? 0;
    // At the newest row the view stays there.
    if (offset < 1) return false;
    const line = offset + (instance.scrollRect?.height ?? 0) - origin();
    return instance.itemSizeCache.has(item.key) ? item.start < line : item.end <= line;
  };
}

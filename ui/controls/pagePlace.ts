// The reader's place as the page shows it, read when a list switches between
// rendering every row and rendering only the rows in view. The two layouts
// share nothing the virtualizer could carry over, so the switch keeps the
// first row in view by key at the same distance from the view's top, and
// takes along the sizes of the rows the full list had laid out.

/** The first row in view and where it stood; `atEnd`: the view was at the newest row of a bottom-up list. */
export interface PagePlace {
  readonly key: string;
  /** The row's top, from the top of the view. */
  readonly top: number;
  readonly atEnd: boolean;
}

/** The list's rows on the page, in list order, each with its place in the list (from 0). */
function rowsOnPage(rows: Element): { element: HTMLElement; index: number }[] {
  return Array.from(rows.children).flatMap((element) => {
    const place = Number(element.getAttribute('aria-posinset'));
    return place > 0 && element instanceof HTMLElement ? [{ element, index: place - 1 }] : [];
  });
}

/** The top of the scroller's view on the page. */
const viewTop = (scroller: HTMLElement) => scroller.getBoundingClientRect().top + scroller.clientTop;

/**
 * The first row that shows at least part of itself below the view's top
 * (rows out of the layout do not count), by the key `keyAt` gives its place.
 */
export function readPagePlace(
  scroller: HTMLElement,
  rows: Element,
  keyAt: (index: number) => string | null,
  fromEnd: boolean,
): PagePlace | null {
  const top = viewTop(scroller);
  // A bottom-up scroller stands at 0 at its end.
  const atEnd = fromEnd && scroller.scrollTop > -1;
  for (const { element, index } of rowsOnPage(rows)) {
    const box = element.getBoundingClientRect();
    if (box.height === 0 || box.bottom <= top) continue;
    const key = keyAt(index);
    if (key !== null) return { key, top: box.top - top, atEnd };
  }
  return null;
}

/**
 * Each row's height as the full list lays it out: from its top to the next
 * row's top, less the gap, so that margins that the full list lets run into
 * the next row still count.
 */
export function readRowHeights(rows: Element, keyAt: (index: number) => string | null, gap: number): Map<string, number> {
  const shown = rowsOnPage(rows)
    .map(({ element, index }) => ({ box: element.getBoundingClientRect(), key: keyAt(index) }))
    .filter(({ box }) => box.height > 0);
  const heights = new Map<string, number>();
  shown.forEach(({ box, key }, i) => {
    const next = shown[i + 1];
    if (key !== null) heights.set(key, next ? next.box.top - box.top - gap : box.height);
  });
  return heights;
}

/** How far a row's top stands from the top of the scroller's view. */
export function rowTop(scroller: HTMLElement, row: Element): number {
  return row.getBoundingClientRect().top - viewTop(scroller);
}

/**
 * How far the rows start from the scroller's own start: its padding and
 * whatever is shown before them. For a bottom-up list, how far they end from
 * the scroller's end.
 */
export function rowsOrigin(scroller: HTMLElement, rows: HTMLElement, fromEnd: boolean): number {
  const view = scroller.getBoundingClientRect();
  const box = rows.getBoundingClientRect();
  const top = view.top + scroller.clientTop;
  if (!fromEnd) return box.top - top + scroller.scrollTop;
  // The end of a bottom-up scroller's content lies as far below its view as it is scrolled up.
  const contentEnd = top + scroller.clientHeight - scroller.scrollTop;
  return contentEnd - box.bottom;
}

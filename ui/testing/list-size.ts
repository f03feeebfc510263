// jsdom lays nothing out, yet a long list renders only the rows that fit its
// height: tests of long lists give every list a height and every row the
// height it would measure, and lay a long list's rows out as the browser
// would (in flow, with the list's spaces, spacers and gaps) for its scroll
// height and for where each row stands.
import { vi } from 'vitest';

/** The rendered rows of a long list, and the spaces around them. */
const rowsOf = (list: Element) => list.querySelector<HTMLElement>('.sanal-liste');

/**
 * Where each child of a long list's rows stands from the rows' top, and how
 * tall the rows are in all; a row is `rowHeight` tall, a spacer its own height.
 */
export function layOutRows(rows: HTMLElement, rowHeight: number): { tops: Map<Element, number>; height: number } {
  const gap = parseFloat(rows.style.rowGap) || 0;
  const tops = new Map<Element, number>();
  let y = parseFloat(rows.style.paddingTop) || 0;
  Array.from(rows.children).forEach((child, place) => {
    if (place > 0) y += gap;
    tops.set(child, y);
    y += child.hasAttribute('aria-posinset') ? rowHeight : parseFloat((child as HTMLElement).style.height) || 0;
  });
  return { tops, height: y + (parseFloat(rows.style.paddingBottom) || 0) };
}

export function giveListSize(height = 440, rowHeight = 44): void {
  // Other elements keep a size given before (the work area's, for one).
  const before = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight')?.get;
  const other = before && vi.isMockFunction(before) ? before.getMockImplementation() : undefined;
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    if (this.getAttribute('role') === 'list') return height;
    return other ? (other.call(this) as number) : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
    if (this.getAttribute('role') !== 'list') return 0;
    const rows = rowsOf(this);
    return Math.max(height, rows ? layOutRows(rows, rowHeight).height : 0);
  });
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.hasAttribute('aria-posinset') ? rowHeight : 0;
  });
}

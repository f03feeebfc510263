// Where the focus goes back to when a card, menu or dialog closes: the element
// that opened it. A long list unmounts rows scrolled out of view, and with
// them that element; then the list is asked for the same control of the row
// with the same key, which it brings back into view; when that row is gone
// (removed while a dialog opened from it was open), the row now in its place.
// The focus never falls to the page's body.

/** What the arrow keys and a returning focus move to inside a list row. */
export const ROW_FOCUSABLE = 'button:not([disabled]):not([tabindex="-1"]), a[href], [tabindex="0"]';

/** Marks a list row with its key. */
export const ROW_KEY_ATTRIBUTE = 'data-satir-anahtari';

/** Sent to a list's scroller to ask it to focus one of its rows. */
export const FOCUS_ROW_EVENT = 'pm-satira-odak';

export interface FocusRowRequest {
  readonly key: string;
  /** The control's place among the row's focusable ones; -1 for the first. */
  readonly control: number;
  /** The row's place in the list (from 0) when it was left; -1 when not known. */
  readonly place: number;
}

export interface FocusOrigin {
  readonly element: HTMLElement;
  /** The list and the row the element stood in, when it stood in one. */
  readonly list: HTMLElement | null;
  readonly row: FocusRowRequest | null;
}

/** Where the focus is to return to: the element and, inside a list, its row. */
export function focusOriginOf(element: Element | null): FocusOrigin | null {
  if (!(element instanceof HTMLElement) || element === document.body) return null;
  const row = element.closest<HTMLElement>(`[${ROW_KEY_ATTRIBUTE}]`);
  const list = row?.parentElement?.closest<HTMLElement>('[role="list"]') ?? null;
  if (!row || !list) return { element, list: null, row: null };
  const control = Array.from(row.querySelectorAll(ROW_FOCUSABLE)).indexOf(element);
  const place = Number(row.getAttribute('aria-posinset') ?? 0) - 1;
  return { element, list, row: { key: row.getAttribute(ROW_KEY_ATTRIBUTE)!, control, place } };
}

/** Gives the focus back to where it came from, as far as that still exists. */
export function returnFocus(origin: FocusOrigin | null): void {
  if (!origin) return;
  if (origin.element.isConnected) {
    origin.element.focus();
    return;
  }
  if (origin.list?.isConnected && origin.row) {
    origin.list.dispatchEvent(new CustomEvent<FocusRowRequest>(FOCUS_ROW_EVENT, { detail: origin.row }));
  }
}

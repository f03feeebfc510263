// Where the focus goes when the user leaves voice with a leave button: that
// button goes away with the room, so the focus moves to the room's row in the
// channel list, or (while the settings' categories stand in that list's place)
// to the current category, instead of falling to the page's body.
import { FOCUS_ROW_EVENT, type FocusRowRequest } from '../../controls/focusReturn';

const panel = () => document.querySelector<HTMLElement>('[data-panel="kanallar"]');

/** Whether the focus sits where it would be lost once the voice controls go. */
export function focusOnLeaveControl(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || active.closest('[data-eylem="ayril"]') !== null;
}

function visible(element: HTMLElement): boolean {
  return element.getClientRects().length > 0;
}

/** Moves the focus to the left room's channel row, or else to the channel panel's current entry. */
export function focusLeftRoom(roomId: string): void {
  const channels = panel();
  if (!channels) return;
  const row = channels.querySelector<HTMLElement>(`[data-kanal="${CSS.escape(roomId)}"]`);
  if (row && visible(row)) {
    row.focus();
    return;
  }
  const list = channels.querySelector<HTMLElement>('[role="list"]');
  if (list && visible(list)) {
    // A long list brings the row into view and focuses it.
    list.dispatchEvent(new CustomEvent<FocusRowRequest>(FOCUS_ROW_EVENT, { detail: { key: 'c' + roomId, control: -1, place: -1 } }));
    return;
  }
  const shown = (selector: string) => Array.from(channels.querySelectorAll<HTMLElement>(selector)).find(visible);
  (shown('[aria-current]') ?? shown('button:not([disabled]), [tabindex="0"]'))?.focus();
}

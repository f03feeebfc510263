// Which card is open and where it was opened. The card itself follows the
// snapshot's `profileCard`; this module only asks the core for the changes
// and remembers the element a card belongs to, so focus can go back to it.
import { focusOriginOf, returnFocus, type FocusOrigin } from '../controls/focusReturn';
import { coreApi } from '../core/coreApi';

/** The element the current (or requested) card was opened on, and its row in a list. */
let anchor: FocusOrigin | null = null;

/** The card on display; `closing` once its close has been asked for. */
let shown: { userId: string; closing: boolean } | null = null;

/** The remembered anchor while it is still in the document. */
export function cardAnchor(): HTMLElement | null {
  return anchor?.element.isConnected ? anchor.element : null;
}

/**
 * Opens the user's card next to the anchor, or closes it when that user's
 * card is already on display. The card appears with the next snapshot.
 */
export function openProfileCard(userId: string, element: HTMLElement): void {
  if (shown && shown.userId === userId) {
    closeProfileCard();
    return;
  }
  const opened = focusOriginOf(element);
  anchor = opened;
  coreApi.profilAc(userId).catch((error: unknown) => {
    console.error('Profil kartı açılamadı:', error);
    // A later opening owns the anchor now; only this one's request is undone.
    if (anchor !== opened) return;
    anchor = null;
    coreApi.profilKapat().catch((e: unknown) => console.error('Profil kartı kapatılamadı:', e));
  });
}

/**
 * Closes the card (once per card on display) and gives the focus back to its
 * anchor. An anchor scrolled away since is brought back into view with its row,
 * unless a press elsewhere closed the card: the press takes the focus there.
 */
export function closeProfileCard(bringAnchorBack = true): void {
  const card = shown;
  if (card) {
    if (card.closing) return;
    card.closing = true;
  }
  const previous = anchor;
  anchor = null;
  coreApi.profilKapat().catch((error: unknown) => {
    console.error('Profil kartı kapatılamadı:', error);
    // Still on display: let the next close try again.
    if (shown === card && card) card.closing = false;
  });
  if (bringAnchorBack) returnFocus(previous);
  else if (previous?.element.isConnected) previous.element.focus();
}

/** Called by the card while it is drawn; the returned function forgets it again. */
export function registerShownCard(userId: string): () => void {
  const card = { userId, closing: false };
  shown = card;
  return () => {
    if (shown === card) shown = null;
  };
}

/** For tests: forget the anchor and the card on display. */
export function resetCardControl(): void {
  anchor = null;
  shown = null;
}

// A held Enter or Space sends a keydown with every key repeat, many a second.
// Controls act once per press, not per repeat: a toggle (a channel row, a
// category, a mute button) would otherwise flip back and forth for as long as
// the key is down, laying the page out anew each time.

/** What Enter or Space activates: buttons and the elements that act as one. */
const ACTS_ON_KEY =
  'button, a[href], summary, [role="button"], [role="tab"], [role="menuitem"], [role="switch"], [role="option"]';

function isHeldActivation(e: KeyboardEvent): boolean {
  if (!e.repeat || (e.key !== 'Enter' && e.key !== ' ')) return false;
  return e.target instanceof Element && e.target.matches(ACTS_ON_KEY);
}

/** Drops the repeats of Enter and Space on such controls, before any handler of the page sees them. */
export function ignoreHeldActivation(target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (!isHeldActivation(e)) return;
    // No default action either: a native button clicks on a repeated Enter.
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  target.addEventListener('keydown', onKey, true);
  return () => target.removeEventListener('keydown', onKey, true);
}

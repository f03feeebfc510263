// The keyboard and pointer rules every menu of the interface follows, so that
// the context menus, the message options and the profile card's role menu all
// behave alike: ArrowDown and ArrowUp move between the enabled items and wrap,
// Home and End go to the first and last; Escape closes the menu and gives the
// focus back to the element it was opened from; Tab closes it too and moves on
// from that element; a pointer press outside closes it without moving the focus.
import { useEffect, useRef, type RefObject } from 'react';
import { returnFocus, type FocusOrigin } from './focusReturn';

export interface MenuControl {
  /** Closes the menu. */
  readonly close: () => void;
  /** Where the focus goes back to on Escape and Tab: the element the menu was opened from. */
  readonly origin: FocusOrigin | null;
  /** Besides the menu, a press on this element (its own button) does not close it. */
  readonly keepOpenOn?: RefObject<HTMLElement>;
}

/** The items the keyboard reaches, in order. */
export function menuItems(menu: HTMLElement | null): HTMLElement[] {
  if (!menu) return [];
  return Array.from(menu.querySelectorAll<HTMLElement>('[role="menuitem"]:not(:disabled):not([aria-disabled="true"])'));
}

/** Focuses the menu's first enabled item, as every menu does when it opens. */
export function focusFirstItem(menu: HTMLElement | null): void {
  menuItems(menu)[0]?.focus();
}

/** Where a key moves the focus among `count` items from `at` (-1 when none has it); null for other keys. */
export function menuStep(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return at < 0 ? 0 : (at + 1) % count;
    case 'ArrowUp':
      return at < 0 ? count - 1 : (at - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

/**
 * Applies the menu rules while `control` is given (the menu is open). Keys are
 * taken on the window before anything else sees them, so a card or panel
 * around the menu does not close on the menu's Escape.
 */
export function useMenu(menu: RefObject<HTMLElement>, control: MenuControl | null): void {
  const latest = useRef(control);
  latest.current = control;
  const open = control !== null;

  useEffect(() => {
    if (!open) return undefined;
    const closeAndReturn = () => {
      const current = latest.current;
      if (!current) return;
      current.close();
      returnFocus(current.origin);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopImmediatePropagation();
        closeAndReturn();
        return;
      }
      if (e.key === 'Tab') {
        // Not prevented: the browser's Tab then moves on from the opener.
        closeAndReturn();
        return;
      }
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      const items = menuItems(menu.current);
      const next = menuStep(e.key, items.indexOf(document.activeElement as HTMLElement), items.length);
      if (next === null) return;
      e.preventDefault();
      e.stopPropagation();
      items[next]?.focus();
    };
    const onPointer = (e: Event) => {
      const target = e.target;
      if (target instanceof Node && (menu.current?.contains(target) || latest.current?.keepOpenOn?.current?.contains(target))) {
        return;
      }
      latest.current?.close();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('pointerdown', onPointer, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointerdown', onPointer, true);
    };
  }, [open, menu]);
}

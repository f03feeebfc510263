// One context menu at a time, drawn in a fixed layer above everything.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { focusOriginOf, returnFocus, type FocusOrigin } from '../controls/focusReturn';
import { focusFirstItem, useMenu } from '../controls/useMenu';
import './dialogs.css';

export interface ContextMenuItem {
  /** Becomes the button's `data-eylem`. */
  readonly code: string;
  readonly label: string;
  readonly danger?: boolean;
  readonly disabled?: boolean;
  readonly action: () => void;
}

interface MenuRequest {
  x: number;
  y: number;
  items: readonly ContextMenuItem[];
  /** Where the focus goes back to: the element the menu was opened on. */
  origin: FocusOrigin | null;
}

/** What the opener needs of a mouse or keyboard-context-menu event. */
interface MenuEvent {
  preventDefault(): void;
  clientX: number;
  clientY: number;
  currentTarget: EventTarget | null;
  target: EventTarget | null;
}

type Opener = (request: MenuRequest) => void;
let registered: Opener | null = null;

/** Edge distance the menu keeps from every side of the window. */
const MARGIN = 4;

/**
 * Opens the menu at the pointer, or under the element when the event came from
 * the keyboard (position 0, 0). The browser's own menu never shows.
 */
export function openContextMenu(event: MenuEvent, items: readonly ContextMenuItem[]): void {
  event.preventDefault();
  if (items.length === 0) return;
  const fromTarget = event.currentTarget ?? event.target;
  const opener = fromTarget instanceof HTMLElement ? fromTarget : null;
  let x = event.clientX;
  let y = event.clientY;
  if (x === 0 && y === 0 && opener) {
    const rect = opener.getBoundingClientRect();
    x = rect.left + 12;
    y = rect.bottom;
  }
  registered?.({ x, y, items, origin: focusOriginOf(opener) });
}

export function ContextMenuHost() {
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const opener: Opener = (request) => {
      setPosition(null);
      setMenu(request);
    };
    registered = opener;
    return () => {
      if (registered === opener) registered = null;
    };
  }, []);

  // Place at the asked position, then pull back inside the window, then focus.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!menu || !el) return;
    if (position) {
      // Only now: a hidden element cannot take the focus.
      focusFirstItem(el);
      return;
    }
    const rect = el.getBoundingClientRect();
    const maxLeft = window.innerWidth - rect.width - MARGIN;
    const maxTop = window.innerHeight - rect.height - MARGIN;
    setPosition({
      left: Math.max(MARGIN, Math.min(menu.x, maxLeft)),
      top: Math.max(MARGIN, Math.min(menu.y, maxTop)),
    });
  }, [menu, position]);

  useMenu(ref, menu ? { close: () => setMenu(null), origin: menu.origin } : null);

  // Drawn in a fixed place: losing the window's focus or resizing it closes the menu.
  useEffect(() => {
    if (!menu) return undefined;
    const close = () => setMenu(null);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    return () => {
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
    };
  }, [menu]);

  if (!menu) return null;
  const style = position
    ? { left: position.left, top: position.top }
    : { left: menu.x, top: menu.y, visibility: 'hidden' as const };
  return (
    <div ref={ref} className="baglam-menusu" role="menu" style={style}>
      {menu.items.map((item) => (
        <button
          key={item.code}
          type="button"
          role="menuitem"
          className="baglam-ogesi"
          data-eylem={item.code}
          data-tehlike={item.danger ? '' : undefined}
          disabled={item.disabled}
          onClick={() => {
            setMenu(null);
            // Before the action: a dialog it opens gives the focus back there too.
            returnFocus(menu.origin);
            item.action();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}

// Where the focus goes when the control holding it goes away with its row (an
// unblocked user, a lifted ban, a removed role): to the same control of the
// row that took its place, else of the row before, else to what stands in the
// list's place (its empty note), never to the page's body.
import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import { ROW_FOCUSABLE } from './focusReturn';

interface Held {
  readonly element: HTMLElement;
  /** What the same control of another row looks like (see `kindOf`). */
  readonly kind: string;
  /** The row's place among the rows, and the control's among the row's controls. */
  readonly row: number;
  readonly control: number;
}

function rowsOf(container: HTMLElement, rowSelector: string): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(rowSelector));
}

/** The same control in every row: its action code, else its class and text. */
function kindOf(control: Element): string {
  const action = control.getAttribute('data-eylem');
  return action !== null ? `eylem:${action}` : `${control.tagName}|${control.className}|${control.textContent ?? ''}`;
}

/** A row's controls; a row that is a control itself is its own one. */
function controlsOf(row: HTMLElement): HTMLElement[] {
  return row.matches(ROW_FOCUSABLE) ? [row] : Array.from(row.querySelectorAll<HTMLElement>(ROW_FOCUSABLE));
}

function focusLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body;
}

/**
 * Watches the focus inside `container`, whose rows match `rowSelector`. After
 * every render of the caller, a focused control that has left the page hands
 * the focus on. `fallback` names what takes it when no row is left (the
 * container itself when it names nothing).
 */
export function useFocusAfterRemoval(
  container: RefObject<HTMLElement>,
  rowSelector: string,
  fallback?: () => HTMLElement | null,
): void {
  const held = useRef<Held | null>(null);

  useEffect(() => {
    const element = container.current;
    if (!element) return undefined;
    const onFocusIn = (e: FocusEvent) => {
      const target = e.target;
      if (!(target instanceof HTMLElement)) return;
      // A dialog opened from the row (inside the container): the row may go while it is open,
      // and its control is what the rule starts from once the dialog has closed.
      if (target.closest('dialog[open]') && !target.closest(rowSelector)) return;
      const row = target.closest<HTMLElement>(rowSelector);
      if (!row || !element.contains(row)) {
        held.current = null;
        return;
      }
      held.current = {
        element: target,
        kind: kindOf(target),
        row: rowsOf(element, rowSelector).indexOf(row),
        control: controlsOf(row).indexOf(target),
      };
    };
    const onFocusOut = (e: FocusEvent) => {
      // Moved on to something else on purpose; a removal moves it nowhere.
      if (e.relatedTarget instanceof Node && !element.contains(e.relatedTarget)) held.current = null;
    };
    element.addEventListener('focusin', onFocusIn);
    element.addEventListener('focusout', onFocusOut);
    return () => {
      element.removeEventListener('focusin', onFocusIn);
      element.removeEventListener('focusout', onFocusOut);
    };
  }, [container, rowSelector]);

  useLayoutEffect(() => {
    const last = held.current;
    const element = container.current;
    if (!last || last.element.isConnected || !element || !focusLost()) return;
    held.current = null;
    const rows = rowsOf(element, rowSelector);
    const row = rows[Math.min(last.row, rows.length - 1)];
    if (row) {
      const controls = controlsOf(row);
      const control = controls.find((c) => kindOf(c) === last.kind) ?? controls[last.control] ?? controls[0];
      if (control) {
        control.focus();
        return;
      }
    }
    const target = fallback?.() ?? element;
    if (!target.hasAttribute('tabindex')) target.tabIndex = -1;
    target.focus();
  });
}

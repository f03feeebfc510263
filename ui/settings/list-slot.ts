// The channel panel's place for the category list while settings are open.
// The shell's slot registers its element here; the overlay renders the list
// into it when there is one, and into its own frame otherwise.
import { useSyncExternalStore } from 'react';

let slot: HTMLElement | null = null;
const listeners = new Set<() => void>();

export function setListSlot(element: HTMLElement | null): void {
  if (slot === element) return;
  slot = element;
  listeners.forEach((listener) => listener());
}

/** Clears the slot only when it is still the given element (a newer one may have taken over). */
export function releaseListSlot(element: HTMLElement): void {
  if (slot === element) setListSlot(null);
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const current = () => slot;

export function useListSlot(): HTMLElement | null {
  return useSyncExternalStore(subscribe, current, current);
}

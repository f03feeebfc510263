// The current snapshot: the interface's only source of truth, replaced whole
// on every push. Components read it through useStateMirror.
import { useSyncExternalStore } from 'react';
import type { StateMirror } from '../codec';

type Listener = () => void;

export interface SnapshotStore {
  get(): StateMirror | null;
  set(snapshot: StateMirror): void;
  subscribe(listener: Listener): () => void;
}

export function createSnapshotStore(): SnapshotStore {
  let current: StateMirror | null = null;
  const listeners = new Set<Listener>();
  return {
    get: () => current,
    set(snapshot) {
      current = snapshot;
      listeners.forEach((listener) => listener());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** The page's snapshot store. */
export const snapshotStore = createSnapshotStore();

/** The current StateMirror, or null before the first snapshot arrives. */
export function useStateMirror(store: SnapshotStore = snapshotStore): StateMirror | null {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

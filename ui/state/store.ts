// The current snapshot: the interface's only source of truth, replaced on
// every push. Components read it through useStateMirror. Unchanged records and lists keep their previous
// objects from one snapshot to the next (see codec/reuse.ts).
import { useSyncExternalStore } from 'react';
import { decodeStateMirrorReusing, sameSnapshotBytes, type DecodedSnapshot, type StateMirror } from '../codec';

type Listener = () => void;

export interface SnapshotStore {
  get(): StateMirror | null;
  set(snapshot: StateMirror): void;
  /**
   * Decodes a snapshot's bytes and makes it current. Returns false, changing
   * nothing and telling no one, when the bytes are those of the current one.
   */
  apply(bytes: Uint8Array): boolean;
  subscribe(listener: Listener): () => void;
}

export function createSnapshotStore(): SnapshotStore {
  let current: StateMirror | null = null;
  let decoded: DecodedSnapshot | null = null;
  const listeners = new Set<Listener>();
  const set = (snapshot: StateMirror) => {
    current = snapshot;
    listeners.forEach((listener) => listener());
  };
  return {
    get: () => current,
    set(snapshot) {
      decoded = null;
      set(snapshot);
    },
    apply(bytes) {
      if (decoded && current === decoded.mirror && sameSnapshotBytes(decoded.bytes, bytes)) return false;
      decoded = decodeStateMirrorReusing(bytes, decoded && current === decoded.mirror ? decoded : null);
      set(decoded.mirror);
      return true;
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


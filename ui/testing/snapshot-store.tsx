// Mounting parts that read the snapshot store: a fresh store holding the given
// snapshot, provided to the tree, and a way to push the next snapshot.
import { act, render, type RenderResult } from '@testing-library/react';
import type { ReactElement } from 'react';
import type { StateMirror } from '../codec';
import { createSnapshotStore, SnapshotStoreProvider, type SnapshotStore } from '../state/store';

export interface RenderedWithSnapshot extends RenderResult {
  readonly store: SnapshotStore;
  /** Makes `next` the current snapshot, as a push would. */
  readonly update: (next: StateMirror) => void;
}

/** A fresh store whose current snapshot is the given one. */
export function storeWith(snapshot: StateMirror): SnapshotStore {
  const store = createSnapshotStore();
  store.set(snapshot);
  return store;
}

export function renderWithSnapshot(ui: ReactElement, snapshot: StateMirror): RenderedWithSnapshot {
  const store = storeWith(snapshot);
  const view = render(<SnapshotStoreProvider value={store}>{ui}</SnapshotStoreProvider>);
  return { ...view, store, update: (next) => act(() => store.set(next)) };
}

// The current snapshot: the interface's only source of truth, replaced on
// every push. Unchanged records and lists keep their previous objects from one
// snapshot to the next (see codec/reuse.ts), so a component that selects only
// its part of the snapshot (useSnapshotFields, useSnapshotSelector) renders
// again only when that part changed, not on every push.
import { createContext, useContext } from 'react';
import { useSyncExternalStoreWithSelector } from 'use-sync-external-store/with-selector';
import { decodeStateMirrorChange, type DecodedSnapshot, type StateMirror } from '../codec';

type Listener = () => void;

export interface SnapshotStore {
  get(): StateMirror | null;
  set(snapshot: StateMirror): void;
  /**
   * Decodes a snapshot's bytes and makes it current. Returns false, changing
   * nothing and telling no one, when they hold what the current one holds.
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
      const previous = decoded && current === decoded.mirror ? decoded : null;
      decoded = decodeStateMirrorChange(bytes, previous);
      if (decoded === previous) return false;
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


/** The store the components below read from; the page's store unless a provider gives another. */
const StoreContext = createContext<SnapshotStore>(snapshotStore);

export const SnapshotStoreProvider = StoreContext.Provider;

export function useSnapshotStore(): SnapshotStore {
  return useContext(StoreContext);
}

/**
 * A value derived from the given store's snapshot. The component renders again
 * only when a new snapshot gives a value that is not `isEqual` (by default
 * Object.is) to the one it rendered. `select` and `isEqual` should be stable
 * (module-level or memoised), or they are run again on every render.
 */
export function useStoreSelector<T>(
  store: SnapshotStore,
  select: (snapshot: StateMirror | null) => T,
  isEqual?: (a: T, b: T) => boolean,
): T {
  return useSyncExternalStoreWithSelector(store.subscribe, store.get, store.get, select, isEqual);
}

/** useStoreSelector on the store of the surrounding provider. */
export function useSnapshotSelector<T>(
  select: (snapshot: StateMirror | null) => T,
  isEqual?: (a: T, b: T) => boolean,
): T {
  return useStoreSelector(useSnapshotStore(), select, isEqual);
}

/** Whether two objects hold the same values (Object.is) under the same keys. */
export function sameFields<T extends object>(a: T, b: T): boolean {
  const keys = Object.keys(a) as (keyof T)[];
  return keys.length === Object.keys(b).length && keys.every((key) => Object.is(a[key], b[key]));
}

type Field = keyof StateMirror;

interface FieldsSelector<K extends Field> {
  readonly select: (snapshot: StateMirror | null) => Pick<StateMirror, K>;
  readonly isEqual: (a: Pick<StateMirror, K>, b: Pick<StateMirror, K>) => boolean;
}

const fieldSelectors = new WeakMap<readonly Field[], FieldsSelector<Field>>();

/** One selector per list of fields, so that components sharing a list share its functions. */
export function fieldsSelector<K extends Field>(fields: readonly K[]): FieldsSelector<K> {
  const known = fieldSelectors.get(fields);
  if (known) return known as unknown as FieldsSelector<K>;
  const made: FieldsSelector<K> = {
    select(snapshot) {
      if (!snapshot) throw new Error('No snapshot yet: the component must be rendered under one.');
      const part = {} as Record<K, unknown>;
      for (const field of fields) part[field] = snapshot[field];
      return part as Pick<StateMirror, K>;
    },
    isEqual: sameFields,
  };
  fieldSelectors.set(fields, made as unknown as FieldsSelector<Field>);
  return made;
}

/**
 * The given fields of the current snapshot (which must exist). The component
 * renders again only when one of them is no longer the same value or object;
 * a list whose records are all unchanged keeps its object (see codec/reuse.ts).
 * Pass a module-level list of fields.
 */
export function useSnapshotFields<K extends Field>(fields: readonly K[]): Pick<StateMirror, K> {
  const { select, isEqual } = fieldsSelector(fields);
  return useSnapshotSelector(select, isEqual);
}

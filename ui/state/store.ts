// The current snapshot: the interface's only source of truth, replaced on
// every push. Unchanged records and lists keep their previous objects from one
// snapshot to the next (see codec/reuse.ts), so a component that selects only
// its part of the snapshot (useSnapshotFields, useSnapshotSelector) renders
// again only when that part changed, not on every push.
import { createContext, useContext, useLayoutEffect, useReducer, useRef } from 'react';
import { flushSync } from 'react-dom';
import { decodeStateMirrorChange, type DecodedSnapshot, type KeptRuns, type StateMirror } from '../codec';

type Listener = () => void;

export interface SnapshotStore {
  get(): StateMirror | null;
  set(snapshot: StateMirror): void;
  /**
   * Decodes a snapshot's bytes and makes it current. Returns false, changing
   * nothing and telling no one, when they hold what the current one holds.
   * `kept`: the runs the bytes took over whole from the snapshot before, when
   * they were rebuilt from its changes.
   */
  apply(bytes: Uint8Array, kept?: KeptRuns): boolean;
  /**
   * Whether the store still reads bytes in the buffer: those of the snapshot
   * it decoded last, which the next one is decoded against.
   */
  holds(buffer: ArrayBufferLike): boolean;
  subscribe(listener: Listener): () => void;
}

export function createSnapshotStore(): SnapshotStore {
  let current: StateMirror | null = null;
  let decoded: DecodedSnapshot | null = null;
  const listeners = new Set<Listener>();
  // The parts whose selection changed render together, before this returns.
  const tell = () => listeners.forEach((listener) => listener());
  const set = (snapshot: StateMirror) => {
    current = snapshot;
    flushSync(tell);
  };
  return {
    get: () => current,
    set(snapshot) {
      decoded = null;
      set(snapshot);
    },
    apply(bytes, kept) {
      const previous = decoded && current === decoded.mirror ? decoded : null;
      decoded = decodeStateMirrorChange(bytes, previous, kept);
      if (decoded === previous) return false;
      set(decoded.mirror);
      return true;
    },
    holds: (buffer) => decoded !== null && decoded.bytes.buffer === buffer,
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
  isEqual: (a: T, b: T) => boolean = Object.is,
): T {
  const [, renderAgain] = useReducer((n: number) => n + 1, 0);
  // What the last render selected, from which snapshot; a listener that finds
  // an equal value for a newer snapshot moves it on without a render.
  const shown = useRef<Selected<T> | null>(null);
  const snapshot = store.get();
  const last = shown.current;
  let value: T;
  if (last && last.snapshot === snapshot && last.select === select) value = last.value;
  else {
    const next = select(snapshot);
    value = last && isEqual(last.value, next) ? last.value : next;
  }
  const selected = { snapshot, select, isEqual, value };
  shown.current = selected;

  // Subscribed once the part is in the page; a snapshot set meanwhile is
  // looked at at once. No effect runs for an update: a snapshot schedules no
  // work for after the commit.
  useLayoutEffect(() => {
    const check = () => {
      const seen = shown.current!;
      const now = store.get();
      if (now === seen.snapshot) return;
      const next = seen.select(now);
      if (seen.isEqual(seen.value, next)) shown.current = { ...seen, snapshot: now };
      else renderAgain();
    };
    const unsubscribe = store.subscribe(check);
    check();
    return unsubscribe;
  }, [store]);
  return value;
}

interface Selected<T> {
  readonly snapshot: StateMirror | null;
  readonly select: (snapshot: StateMirror | null) => T;
  readonly isEqual: (a: T, b: T) => boolean;
  readonly value: T;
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

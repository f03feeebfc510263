// The store's parts render as a snapshot is set, before set returns: whatever
// runs after it in the same task (the sounds, the voice engine) sees a page
// that already shows the snapshot, and nothing is left for a later task.
import { render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { StateMirror } from '../codec';
import { snapshot } from '../sounds/test-snapshots';
import { createSnapshotStore, SnapshotStoreProvider, useSnapshotSelector, type SnapshotStore } from './store';

const channelOf = (s: StateMirror | null) => s?.activeChannelId ?? '';
const messageCount = (s: StateMirror | null) => s?.messages.length ?? 0;

let renders = 0;
function Part() {
  renders += 1;
  return <p>{`${useSnapshotSelector(channelOf)} ${useSnapshotSelector(messageCount)}`}</p>;
}

const react = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
// As the page runs: no test helper that would flush React's work.
beforeEach(() => {
  react.IS_REACT_ACT_ENVIRONMENT = false;
  renders = 0;
});
afterEach(() => {
  react.IS_REACT_ACT_ENVIRONMENT = true;
});

function mounted(first: StateMirror): { store: SnapshotStore; text: () => string | null } {
  const store = createSnapshotStore();
  store.set(first);
  const view = render(
    <SnapshotStoreProvider value={store}>
      <Part />
    </SnapshotStoreProvider>,
  );
  return { store, text: () => view.container.textContent };
}

describe('a part reading the snapshot store', () => {
  it('shows a new snapshot by the time it is set', () => {
    const { store, text } = mounted(snapshot({ channel: 'c1', messages: ['m1'] }));
    expect(text()).toBe('c1 1');
    store.set(snapshot({ channel: 'c2', messages: ['m1', 'm2'] }));
    expect(text()).toBe('c2 2');
  });

  it('renders nothing for a snapshot whose selected values are the same, and still sees a later change', () => {
    const { store, text } = mounted(snapshot({ channel: 'c1', messages: ['m1'] }));
    const before = renders;
    store.set(snapshot({ channel: 'c1', messages: ['m2'] }));
    expect(renders).toBe(before);
    store.set(snapshot({ channel: 'c1', messages: ['m2', 'm3'] }));
    expect(renders).toBe(before + 1);
    expect(text()).toBe('c1 2');
  });
});

// Decoding a large account's snapshot beside JSON.parse of the same records
// as JSON text, and against the previous snapshot as the state channel does
// (one message changed; the same snapshot again), and that snapshot rebuilt
// from its changes first, as the page gets it (with and without the runs the
// changes kept whole): `npx vitest bench codec`.
import { bench, describe } from 'vitest';
import { largeSnapshot, largeSnapshotParts } from '../testing/large-snapshot';
import { changesAgainst } from '../testing/state-changes';
import { applyStateChanges, decodeStateMirror, decodeStateMirrorChange, decodeStateMirrorReusing, indexState, type IndexedState } from '.';

const bytes = largeSnapshot();
const json = JSON.stringify(decodeStateMirror(bytes));
const previous = decodeStateMirrorReusing(bytes, null);
const oneMessageChanged = largeSnapshot({ lastMessage: 'yeni bir mesaj' });
const sameAgain = bytes.slice();
const held = indexState(bytes) as IndexedState;
const changes = changesAgainst(largeSnapshotParts(), largeSnapshotParts({ lastMessage: 'yeni bir mesaj' }));

describe(`large snapshot (${bytes.length} bytes, JSON ${json.length} characters)`, () => {
  bench('decodeStateMirror', () => {
    decodeStateMirror(bytes);
  });
  bench('JSON.parse of the same records', () => {
    JSON.parse(json);
  });
  bench('decodeStateMirrorChange, one message changed', () => {
    decodeStateMirrorChange(oneMessageChanged, previous);
  });
  bench(`applyStateChanges (${changes.length} bytes) and decodeStateMirrorChange, one message changed`, () => {
    const rebuilt = applyStateChanges(held, changes) as IndexedState;
    decodeStateMirrorChange(rebuilt.bytes, previous);
  });
  bench(`applyStateChanges (${changes.length} bytes) and decodeStateMirrorChange with its kept runs, one message changed`, () => {
    const rebuilt = applyStateChanges(held, changes) as IndexedState;
    decodeStateMirrorChange(rebuilt.bytes, previous, rebuilt.kept);
  });
  bench('decodeStateMirrorChange, the same snapshot again', () => {
    decodeStateMirrorChange(sameAgain, previous);
  });
});

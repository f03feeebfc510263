// Decoding a large account's snapshot beside JSON.parse of the same records
// as JSON text, and against the previous snapshot as the state channel does
// (one message changed; the same snapshot again): `npx vitest bench codec`.
import { bench, describe } from 'vitest';
import { largeSnapshot } from '../testing/large-snapshot';
import { decodeStateMirror, decodeStateMirrorChange, decodeStateMirrorReusing } from '.';

const bytes = largeSnapshot();
const json = JSON.stringify(decodeStateMirror(bytes));
const previous = decodeStateMirrorReusing(bytes, null);
const oneMessageChanged = largeSnapshot({ lastMessage: 'yeni bir mesaj' });
const sameAgain = bytes.slice();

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
  bench('decodeStateMirrorChange, the same snapshot again', () => {
    decodeStateMirrorChange(sameAgain, previous);
  });
});

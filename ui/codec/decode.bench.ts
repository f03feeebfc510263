// Decoding a large account's snapshot beside JSON.parse of the same records
// as JSON text: `npx vitest bench codec`.
import { bench, describe } from 'vitest';
import { largeSnapshot } from '../testing/large-snapshot';
import { decodeStateMirror } from '.';

const bytes = largeSnapshot();
const json = JSON.stringify(decodeStateMirror(bytes));

describe(`large snapshot (${bytes.length} bytes, JSON ${json.length} characters)`, () => {
  bench('decodeStateMirror', () => {
    decodeStateMirror(bytes);
  });
  bench('JSON.parse of the same records', () => {
    JSON.parse(json);
  });
});

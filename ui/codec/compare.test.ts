import { describe, expect, it } from 'vitest';
import { commonPrefix, commonSuffix, sameBytes } from './compare';

// The plain answers, one byte at a time.
function prefixByBytes(a: Uint8Array, aFrom: number, b: Uint8Array, bFrom: number, length: number): number {
  let i = 0;
  while (i < length && a[aFrom + i] === b[bFrom + i]) i++;
  return i;
}

function suffixByBytes(a: Uint8Array, aEnd: number, b: Uint8Array, bEnd: number, length: number): number {
  let i = 0;
  while (i < length && a[aEnd - 1 - i] === b[bEnd - 1 - i]) i++;
  return i;
}

// The same 200 bytes at `offset` of their own buffer, each view starting at a different place in it.
function copyAt(offset: number, source: Uint8Array): Uint8Array {
  const buffer = new Uint8Array(offset + source.length + 8).fill(0xee);
  buffer.set(source, offset);
  return buffer.subarray(1, offset + source.length + 4);
}

const source = Uint8Array.from({ length: 200 }, (_, i) => (i * 37 + 11) & 255);

describe('comparing byte ranges', () => {
  // Every alignment of both sides, ranges below and above the word threshold, the
  // difference at the first byte, inside a word, at a word's last byte and nowhere.
  const offsets = [1, 2, 3, 4, 5, 6, 7, 8];
  const lengths = [0, 1, 15, 16, 17, 63, 64, 65, 150];
  const differences = [-1, 0, 3, 4, 7, 16, 61, 62, 63, 100];

  it('finds the bytes two ranges share at their start and at their end, whatever their alignment', () => {
    for (const aOffset of offsets) {
      for (const bOffset of offsets) {
        for (const length of lengths) {
          for (const difference of differences) {
            const a = copyAt(aOffset, source);
            const b = copyAt(bOffset, source);
            // a's range starts at aOffset + 2 of a's view, b's at bOffset + 2.
            const aFrom = aOffset + 1;
            const bFrom = bOffset + 1;
            if (difference >= 0) b[bFrom + difference] = (b[bFrom + difference]! + 1) & 255;
            const case_ = { aOffset, bOffset, length, difference };
            expect({ ...case_, prefix: commonPrefix(a, aFrom, b, bFrom, length) }).toEqual({
              ...case_,
              prefix: prefixByBytes(a, aFrom, b, bFrom, length),
            });
            expect({ ...case_, suffix: commonSuffix(a, aFrom + length, b, bFrom + length, length) }).toEqual({
              ...case_,
              suffix: suffixByBytes(a, aFrom + length, b, bFrom + length, length),
            });
            expect(sameBytes(a, aFrom, b, bFrom, length)).toBe(difference < 0 || difference >= length);
          }
        }
      }
    }
  });

  it('never reads past the ranges it is given', () => {
    // Equal ranges whose neighbours differ: what lies beyond must not count.
    const a = Uint8Array.from({ length: 100 }, (_, i) => (i < 10 || i >= 90 ? 1 : i));
    const b = Uint8Array.from({ length: 100 }, (_, i) => (i < 10 || i >= 90 ? 2 : i));
    expect(commonPrefix(a, 10, b, 10, 80)).toBe(80);
    expect(commonSuffix(a, 90, b, 90, 80)).toBe(80);
    expect(commonPrefix(a, 10, b, 10, 81)).toBe(80);
    expect(commonSuffix(a, 90, b, 90, 81)).toBe(80);
  });
});

// Comparing byte ranges of snapshots, four bytes at a time: one side is read as
// aligned words, the other through a DataView, which reads a word at any
// offset, so two ranges compare as words whatever their alignment. A word that
// differs is compared again byte by byte, which also keeps the result right on
// a platform whose word order is not little-endian.

/** Below this many bytes words save nothing. */
const WORDS_FROM = 16;

interface Views {
  readonly words: Int32Array;
  readonly view: DataView;
}

// The views of the last buffers compared: a decode compares the same two
// buffers (the previous snapshot's and the new one's) over and over.
let recent: [ArrayBufferLike | null, Views | null, ArrayBufferLike | null, Views | null] = [null, null, null, null];

function viewsOf(buffer: ArrayBufferLike): Views {
  if (recent[0] === buffer) return recent[1]!;
  if (recent[2] === buffer) return recent[3]!;
  const made = { words: new Int32Array(buffer, 0, buffer.byteLength >> 2), view: new DataView(buffer) };
  recent = [buffer, made, recent[0], recent[1]];
  return made;
}

/** How many bytes a[aFrom...] and b[bFrom...] share at their start, at most `length`. */
export function commonPrefix(a: Uint8Array, aFrom: number, b: Uint8Array, bFrom: number, length: number): number {
  let i = 0;
  if (length >= WORDS_FROM) {
    const aStart = a.byteOffset + aFrom;
    for (; ((aStart + i) & 3) !== 0; i++) if (a[aFrom + i] !== b[bFrom + i]) return i;
    const { words } = viewsOf(a.buffer);
    const { view } = viewsOf(b.buffer);
    const bStart = b.byteOffset + bFrom;
    let word = (aStart + i) >> 2;
    let at = bStart + i;
    const stop = bStart + length - 3;
    while (at < stop && words[word] === view.getInt32(at, true)) {
      word++;
      at += 4;
    }
    i = at - bStart;
  }
  while (i < length && a[aFrom + i] === b[bFrom + i]) i++;
  return i;
}

/** How many bytes the ranges ending before a[aEnd] and b[bEnd] share at their end, at most `length`. */
export function commonSuffix(a: Uint8Array, aEnd: number, b: Uint8Array, bEnd: number, length: number): number {
  let i = 0;
  if (length >= WORDS_FROM) {
    const aStop = a.byteOffset + aEnd;
    for (; ((aStop - i) & 3) !== 0; i++) if (a[aEnd - 1 - i] !== b[bEnd - 1 - i]) return i;
    const { words } = viewsOf(a.buffer);
    const { view } = viewsOf(b.buffer);
    const bStop = b.byteOffset + bEnd;
    // The word ending before aStop - i, and the bytes ending before bStop - i.
    let word = ((aStop - i) >> 2) - 1;
    let at = bStop - i - 4;
    const first = bStop - length;
    while (at >= first && words[word] === view.getInt32(at, true)) {
      word--;
      at -= 4;
    }
    i = bStop - at - 4;
  }
  while (i < length && a[aEnd - 1 - i] === b[bEnd - 1 - i]) i++;
  return i;
}

/** Whether a[aFrom...] and b[bFrom...] hold the same `length` bytes. */
export function sameBytes(a: Uint8Array, aFrom: number, b: Uint8Array, bFrom: number, length: number): boolean {
  return commonPrefix(a, aFrom, b, bFrom, length) === length;
}

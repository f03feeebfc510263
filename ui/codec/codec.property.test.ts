// Property test of the record readers on random bytes and on mutations of the core's own
// encodings: a reader never throws anything but its documented error (a RangeError for a
// cut-short double of the self-test record), ends on every input, and never reads bytes beyond
// the view it was given. The generator is seeded, so a failure names an input that repeats.
import { describe, expect, it } from 'vitest';
import {
  decode,
  decodeError,
  decodeGatewayStatus,
  decodeQuicSelfTest,
  decodeStateMirror,
  decodeWebRtcSignal,
} from '.';

const goldenFiles = import.meta.glob('./golden/*.bin', {
  eager: true,
  query: '?inline',
  import: 'default',
}) as Record<string, string>;

function fromDataUrl(dataUrl: string): Uint8Array {
  const base64 = dataUrl.slice(dataUrl.indexOf(',') + 1);
  return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

// xorshift32: small, fast and the same on every machine.
function generator(seed: number): () => number {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state;
  };
}

function randomBytes(next: () => number, length: number): Uint8Array {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i++) out[i] = next() & 255;
  return out;
}

// One of: flip a byte, cut the tail, insert random bytes, duplicate a slice, set a byte to an
// edge value (0x00, 0x7f, 0x80, 0xff).
function mutate(next: () => number, source: Uint8Array): Uint8Array {
  const bytes = Array.from(source);
  const rounds = 1 + (next() % 4);
  for (let r = 0; r < rounds; r++) {
    const at = bytes.length === 0 ? 0 : next() % bytes.length;
    switch (next() % 5) {
      case 0:
        if (bytes.length) bytes[at] = (bytes[at] as number) ^ (1 << (next() % 8));
        break;
      case 1:
        bytes.length = at;
        break;
      case 2:
        bytes.splice(at, 0, ...randomBytes(next, 1 + (next() % 8)));
        break;
      case 3:
        bytes.splice(at, 0, ...bytes.slice(at, at + 1 + (next() % 16)));
        break;
      default:
        if (bytes.length) bytes[at] = [0x00, 0x7f, 0x80, 0xff][next() % 4] as number;
    }
  }
  return Uint8Array.from(bytes);
}

type Reader = (bytes: Uint8Array) => unknown;
const readers: Record<string, Reader> = {
  decode,
  decodeError,
  decodeGatewayStatus,
  decodeQuicSelfTest,
  decodeStateMirror,
  decodeWebRtcSignal,
};

// The outcome of one read, comparable between two runs.
function outcome(read: Reader, bytes: Uint8Array): unknown {
  try {
    return { value: read(bytes) };
  } catch (error) {
    return { error: error instanceof Error ? error.constructor.name : typeof error };
  }
}

// The same bytes as a view in the middle of a larger buffer whose other bytes are noise: a
// reader that stays inside its view reads the same record as from an exact copy.
function embedded(next: () => number, bytes: Uint8Array): Uint8Array {
  const before = 1 + (next() % 8);
  const buffer = randomBytes(next, before + bytes.length + 16);
  buffer.set(bytes, before);
  return buffer.subarray(before, before + bytes.length);
}

function checkRead(name: string, read: Reader, bytes: Uint8Array, next: () => number): void {
  const exact = outcome(read, bytes.slice());
  if ('error' in (exact as object)) {
    // The only error of a reader is the self-test record's cut-short double.
    expect({ name, exact }).toEqual({ name: 'decodeQuicSelfTest', exact: { error: 'RangeError' } });
  }
  expect(outcome(read, embedded(next, bytes))).toEqual(exact);
}

const goldens = Object.values(goldenFiles).map(fromDataUrl);
const envelopes = goldens.map((bytes) => decode(bytes));
const seeds = [...goldens, ...envelopes.map((e) => e.payload)];

describe('record readers on random and mutated bytes', () => {
  it('has golden encodings to mutate', () => {
    expect(goldens.length).toBeGreaterThan(0);
  });

  for (const [name, read] of Object.entries(readers)) {
    it(`${name} reads random bytes without a foreign error or a read past the end`, () => {
      const next = generator(0x9e3779b9 ^ name.length);
      for (let i = 0; i < 400; i++) {
        checkRead(name, read, randomBytes(next, next() % 96), next);
      }
    });

    it(`${name} reads mutated encodings of the core without a foreign error`, () => {
      const next = generator(0x85ebca6b ^ name.length);
      for (let i = 0; i < 300; i++) {
        const seed = seeds[next() % seeds.length] as Uint8Array;
        checkRead(name, read, mutate(next, seed), next);
      }
    });
  }

  it('ends on a varint that never ends and a length far past the end', () => {
    const endlessVarint = new Uint8Array(4096).fill(0xff);
    const hugeLength = Uint8Array.from([0x12, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x01]);
    for (const [name, read] of Object.entries(readers)) {
      for (const bytes of [endlessVarint, hugeLength]) {
        checkRead(name, read, bytes, generator(7));
      }
    }
  });
});

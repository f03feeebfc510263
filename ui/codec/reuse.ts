// Decoding a snapshot against the one before it: a nested record whose bytes
// are unchanged keeps the previous snapshot's object, and a list whose records
// are all kept keeps the previous array, so memoised rows and lists see the
// same objects and render nothing. Records are found again by a hash of their
// bytes and confirmed byte for byte, wherever they moved in their list.
import { readStateMirror, type NestedReader } from './decode';
import type { Mutable, StateMirror } from './records';

interface Entry {
  readonly field: number;
  readonly from: number;
  readonly to: number;
  readonly value: unknown;
  readonly next: Entry | undefined;
}

/** A decoded snapshot with what the next decode needs to reuse its records. */
export interface DecodedSnapshot {
  readonly mirror: StateMirror;
  readonly bytes: Uint8Array;
  readonly records: ReadonlyMap<number, Entry>;
}

function recordHash(field: number, bytes: Uint8Array, from: number, to: number): number {
  let hash = 0x811c9dc5 ^ field;
  for (let i = from; i < to; i++) hash = Math.imul(hash ^ bytes[i]!, 16777619);
  return hash | 0;
}

function sameBytes(a: Uint8Array, aFrom: number, b: Uint8Array, bFrom: number, length: number): boolean {
  for (let i = 0; i < length; i++) if (a[aFrom + i] !== b[bFrom + i]) return false;
  return true;
}

function find(previous: DecodedSnapshot, field: number, hash: number, bytes: Uint8Array, from: number, to: number): unknown {
  for (let e = previous.records.get(hash); e; e = e.next) {
    if (e.field === field && e.to - e.from === to - from && sameBytes(previous.bytes, e.from, bytes, from, to - from)) {
      return e.value;
    }
  }
  return undefined;
}

const LISTS = [
  'channels', 'messages', 'servers', 'members', 'voiceParticipants', 'notices', 'friends', 'roles',
  'categories', 'activeNow',
] as const;

function keepUnchangedLists(mirror: Mutable<StateMirror>, previous: StateMirror): void {
  for (const name of LISTS) {
    const now = mirror[name] as readonly unknown[];
    const before = previous[name] as readonly unknown[];
    if (now.length === before.length && now.every((item, i) => item === before[i])) {
      (mirror as Record<string, unknown>)[name] = before;
    }
  }
}

export function decodeStateMirrorReusing(bytes: Uint8Array, previous: DecodedSnapshot | null): DecodedSnapshot {
  const records = new Map<number, Entry>();
  const nested: NestedReader = (field, read, reader, from, to) => {
    const hash = recordHash(field, bytes, from, to);
    let value = previous ? find(previous, field, hash, bytes, from, to) : undefined;
    if (value === undefined) value = read(reader, from, to);
    records.set(hash, { field, from, to, value, next: records.get(hash) });
    return value;
  };
  const mirror = readStateMirror(bytes, nested);
  if (previous) keepUnchangedLists(mirror, previous.mirror);
  return { mirror, bytes, records };
}

/** Whether two snapshots' bytes are the same. */
export function sameSnapshotBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && sameBytes(a, 0, b, 0, a.length);
}

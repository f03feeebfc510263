// Decoding a snapshot against the one before it: a nested record whose bytes
// are unchanged keeps the previous snapshot's object, and a list whose records
// are all kept keeps the previous array, so memoised rows and lists see the
// same objects and render nothing. Records are found again where they stood,
// or else by a hash of their bytes, and confirmed byte for byte, wherever they
// moved in their list.
import { readStateMirror, type NestedReader } from './decode';
import type { Mutable, StateMirror } from './records';

interface Kept {
  readonly from: number;
  readonly to: number;
  readonly value: unknown;
}

/** A decoded snapshot with what the next decode needs to reuse its records. */
export interface DecodedSnapshot {
  readonly mirror: StateMirror;
  readonly bytes: Uint8Array;
  /** Each record field's records, in the order they were read. */
  readonly records: ReadonlyMap<number, readonly Kept[]>;
}

function recordHash(bytes: Uint8Array, from: number, to: number): number {
  let hash = 0x811c9dc5;
  for (let i = from; i < to; i++) hash = Math.imul(hash ^ bytes[i]!, 16777619);
  return hash | 0;
}

function sameBytes(a: Uint8Array, aFrom: number, b: Uint8Array, bFrom: number, length: number): boolean {
  for (let i = 0; i < length; i++) if (a[aFrom + i] !== b[bFrom + i]) return false;
  return true;
}

// Finds one field's records in the previous snapshot. Most records stand where
// they stood, one after the one found before, so that place is tried first
// with one comparison of the bytes; only a record that is not there is looked
// up by a hash of its bytes, and the hashes of the previous records are worked
// out only then.
class PreviousRecords {
  private next = 0;
  private byHash: Map<number, number[]> | null = null;

  constructor(
    private readonly kept: readonly Kept[],
    private readonly keptBytes: Uint8Array,
  ) {}

  find(bytes: Uint8Array, from: number, to: number): unknown {
    const length = to - from;
    const inPlace = this.kept[this.next];
    if (inPlace && inPlace.to - inPlace.from === length && sameBytes(this.keptBytes, inPlace.from, bytes, from, length)) {
      this.next += 1;
      return inPlace.value;
    }
    for (const at of this.hashed().get(recordHash(bytes, from, to)) ?? []) {
      const candidate = this.kept[at]!;
      if (candidate.to - candidate.from === length && sameBytes(this.keptBytes, candidate.from, bytes, from, length)) {
        this.next = at + 1;
        return candidate.value;
      }
    }
    // Most often a record changed where it stands; the next one is expected after it.
    this.next += 1;
    return undefined;
  }

  private hashed(): Map<number, number[]> {
    if (this.byHash) return this.byHash;
    const byHash = new Map<number, number[]>();
    this.kept.forEach((record, at) => {
      const hash = recordHash(this.keptBytes, record.from, record.to);
      const same = byHash.get(hash);
      if (same) same.push(at);
      else byHash.set(hash, [at]);
    });
    this.byHash = byHash;
    return byHash;
  }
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
  const records = new Map<number, Kept[]>();
  const finders = new Map<number, PreviousRecords>();
  const finder = (field: number) => {
    let found = finders.get(field);
    if (!found) {
      found = new PreviousRecords(previous?.records.get(field) ?? [], previous?.bytes ?? bytes);
      finders.set(field, found);
    }
    return found;
  };
  const nested: NestedReader = (field, read, reader, from, to) => {
    let value = previous ? finder(field).find(bytes, from, to) : undefined;
    if (value === undefined) value = read(reader, from, to);
    const kept = records.get(field);
    if (kept) kept.push({ from, to, value });
    else records.set(field, [{ from, to, value }]);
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

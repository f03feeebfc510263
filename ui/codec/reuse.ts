// Decoding a snapshot against the one before it: a nested record whose bytes
// are unchanged keeps the previous snapshot's object, and a list whose records
// are all kept keeps the previous array, so memoised rows and lists see the
// same objects and render nothing.
//
// Most of a snapshot repeats the previous one, so the work goes by runs (a
// repeated field's records, written one after another): a run whose bytes equal
// the previous run of its field is taken over whole after one comparison; in a
// run that changed, the records within the bytes it shares with the previous
// run at its start and at its end are taken over where they stand, and only
// those in between are looked for one by one (where they stood, or else by a
// hash of their bytes) and confirmed byte for byte.
import type { KeptRuns } from './changes';
import { readStateMirror, type RunReader } from './decode';
import { commonPrefix, commonSuffix, sameBytes } from './compare';
import type { Mutable, StateMirror } from './records';
import { walkRun, type Reader } from './wire';

/** One nested field's records in a decoded snapshot. */
interface FieldRecords {
  /** Where the field's first record (its key) starts. */
  readonly at: number;
  /** The bytes of the field's one run; -1 when it came in several runs or reached the end. */
  readonly length: number;
  /** Each record's content as [start, end) pairs, from `at`. */
  readonly ranges: readonly number[];
  readonly values: readonly unknown[];
}

/** A decoded snapshot with what the next decode needs to reuse its records. */
export interface DecodedSnapshot {
  readonly mirror: StateMirror;
  readonly bytes: Uint8Array;
  /** Each nested field's records, by field number. */
  readonly fields: ReadonlyMap<number, FieldRecords>;
}

// Length and a few bytes at both ends: cheap to work out for thousands of
// records, and records of one list rarely share all of them.
function recordHash(bytes: Uint8Array, from: number, to: number): number {
  let hash = Math.imul(0x811c9dc5 ^ (to - from), 16777619);
  const head = Math.min(to, from + 12);
  for (let i = from; i < head; i++) hash = Math.imul(hash ^ bytes[i]!, 16777619);
  for (let i = Math.max(head, to - 4); i < to; i++) hash = Math.imul(hash ^ bytes[i]!, 16777619);
  return hash | 0;
}

interface HashTable {
  readonly buckets: Int32Array;
  readonly next: Int32Array;
  readonly hashes: Int32Array;
}

// Finds records of one field in the previous snapshot. Most records stand
// where they stood, one after the one found before, or one place off around a
// record that came or went, so those places are tried first; only a record
// found in none of them is looked for among all, and from the second such
// record on by a hash, whose table is built only then.
class PreviousRecords {
  private next = 0;
  private table: HashTable | null = null;
  private lookUps = 0;

  constructor(
    private readonly before: FieldRecords,
    private readonly beforeBytes: Uint8Array,
  ) {}

  /** The next record is expected after the one at `index`. */
  foundAt(index: number): void {
    this.next = index + 1;
  }

  /** The index of a previous record with these content bytes, or -1. */
  find(bytes: Uint8Array, from: number, to: number): number {
    const expected = this.next;
    let at = -1;
    if (this.sameAs(expected, bytes, from, to)) at = expected;
    else if (this.sameAs(expected + 1, bytes, from, to)) at = expected + 1;
    else if (this.sameAs(expected - 1, bytes, from, to)) at = expected - 1;
    else at = this.lookUp(bytes, from, to);
    // Most often a record that is not found changed where it stands; the next one is expected after it.
    this.next = (at >= 0 ? at : expected) + 1;
    return at;
  }

  private lookUp(bytes: Uint8Array, from: number, to: number): number {
    // Most often one record of a run changed where it stands: one pass over
    // the previous records' lengths answers that sooner than a hash table.
    this.lookUps += 1;
    if (this.lookUps === 1) {
      for (let at = 0; 2 * at < this.before.ranges.length; at++) if (this.sameAs(at, bytes, from, to)) return at;
      return -1;
    }
    const { buckets, next, hashes } = this.hashed();
    const hash = recordHash(bytes, from, to);
    for (let at = buckets[hash & (buckets.length - 1)]!; at >= 0; at = next[at]!) {
      if (hashes[at] === hash && this.sameAs(at, bytes, from, to)) return at;
    }
    return -1;
  }

  private sameAs(index: number, bytes: Uint8Array, from: number, to: number): boolean {
    const { at, ranges } = this.before;
    if (index < 0 || 2 * index >= ranges.length) return false;
    const start = at + ranges[2 * index]!;
    const length = to - from;
    return at + ranges[2 * index + 1]! - start === length && sameBytes(this.beforeBytes, start, bytes, from, length);
  }

  // The previous records by hash, in a table of chains: each bucket holds its
  // first record, and each record the next one in its bucket.
  private hashed(): HashTable {
    if (this.table) return this.table;
    const { at, ranges } = this.before;
    const count = ranges.length / 2;
    const hashes = new Int32Array(count);
    for (let index = 0; index < count; index++) {
      hashes[index] = recordHash(this.beforeBytes, at + ranges[2 * index]!, at + ranges[2 * index + 1]!);
    }
    const buckets = new Int32Array(1 << Math.ceil(Math.log2(2 * count + 1))).fill(-1);
    const next = new Int32Array(count);
    for (let index = count - 1; index >= 0; index--) {
      const bucket = hashes[index]! & (buckets.length - 1);
      next[index] = buckets[bucket]!;
      buckets[bucket] = index;
    }
    this.table = { buckets, next, hashes };
    return this.table;
  }
}

// Whether the run of `key` that starts in `bytes` ends at `at`.
function runEndsAt(bytes: Uint8Array, at: number, end: number, key: number): boolean {
  if (at >= end) return true;
  return walkRun(bytes, at, end, key, () => {}) === at;
}

const LISTS = [
  'channels', 'messages', 'servers', 'members', 'voiceParticipants', 'notices', 'friends', 'roles',
  'categories', 'activeNow',
] as const;

// A list read from several runs is a new array even when every record was kept.
function keepUnchangedLists(mirror: Mutable<StateMirror>, previous: StateMirror): void {
  for (const name of LISTS) {
    const now = mirror[name] as readonly unknown[];
    const before = previous[name] as readonly unknown[];
    if (now !== before && now.length === before.length && now.every((item, i) => item === before[i])) {
      (mirror as Record<string, unknown>)[name] = before;
    }
  }
}

/** Whether two decoded snapshots hold the same values and objects in every field. */
function sameMirror(a: StateMirror, b: StateMirror): boolean {
  for (const name of Object.keys(a) as (keyof StateMirror)[]) if (!Object.is(a[name], b[name])) return false;
  return true;
}

// Says which previous record, if any, each record of a changed run is. A
// stretch of bytes found equal to the previous snapshot's (the run's start,
// or what follows a record found again) covers every record inside it at
// once, as does the run's end; records outside both are looked for one by one.
class RunMatch {
  // Records ending within `until` stand `shift` bytes and `step` records from their previous place.
  private until: number;
  private shift = 0;
  private step = 0;

  constructor(
    private readonly before: FieldRecords,
    private readonly beforeBytes: Uint8Array,
    private readonly finder: PreviousRecords,
    private readonly bytes: Uint8Array,
    /** Where the run starts, its length and record count. */
    private readonly at: number,
    private readonly length: number,
    private readonly count: number,
    /** Bytes known equal to the previous run's at its start and at its end. */
    prefix: number,
    private readonly suffix: number,
  ) {
    this.until = prefix;
  }

  /** The index of the previous record that the record k, at [start, end) of the run, is; or -1. */
  indexOf(k: number, start: number, end: number): number {
    const before = this.before;
    const ranges = before.ranges;
    let index = k + this.step;
    if (end <= this.until && this.isAt(index, start + this.shift, end + this.shift)) {
      this.finder.foundAt(index);
      return index;
    }
    index = ranges.length / 2 - (this.count - k);
    const fromEnd = before.length - this.length;
    if (start >= this.length - this.suffix && this.isAt(index, start + fromEnd, end + fromEnd)) {
      this.finder.foundAt(index);
      return index;
    }
    index = this.finder.find(this.bytes, this.at + start, this.at + end);
    if (index >= 0) {
      // The records after it most likely follow as they did: see how far the bytes agree.
      const was = ranges[2 * index]!;
      const most = Math.min(this.beforeBytes.length - before.at - was, this.bytes.length - this.at - start);
      this.shift = was - start;
      this.step = index - k;
      this.until = start + commonPrefix(this.beforeBytes, before.at + was, this.bytes, this.at + start, most);
    }
    return index;
  }

  private isAt(index: number, start: number, end: number): boolean {
    const ranges = this.before.ranges;
    return index >= 0 && 2 * index < ranges.length && ranges[2 * index] === start && ranges[2 * index + 1] === end;
  }
}

/**
 * The decoded snapshot of `bytes`, reusing the records of `previous`. `kept`
 * (from rebuilding `bytes` out of changes) names runs that are the previous
 * snapshot's bytes unchanged, when it was rebuilt from the bytes `previous`
 * was decoded from: those runs are taken over without comparing their bytes.
 */
export function decodeStateMirrorReusing(bytes: Uint8Array, previous: DecodedSnapshot | null, kept?: KeptRuns): DecodedSnapshot {
  const fields = new Map<number, FieldRecords>();
  const finders = new Map<number, PreviousRecords>();
  const keptRuns = previous && kept && kept.from === previous.bytes ? kept.runs : null;

  const runs: RunReader = (field, key, read, reader: Reader, at, end) => {
    const before = previous?.fields.get(field);
    const earlier = fields.get(field);
    const beforeBytes = previous?.bytes ?? bytes;
    const same = keptRuns?.get(field);
    if (
      same && before && !earlier && same.at === at && same.from === before.at && same.length === before.length &&
      runEndsAt(bytes, at + same.length, end, key)
    ) {
      fields.set(field, { at, length: before.length, ranges: before.ranges, values: before.values });
      reader.pos = at + same.length;
      return before.values;
    }
    // The bytes this run shares with the previous run of its field at its start.
    const whole = before !== undefined && !earlier && before.length >= 0;
    const prefix = whole ? commonPrefix(beforeBytes, before.at, bytes, at, Math.min(before.length, end - at)) : 0;
    if (whole && prefix === before.length && runEndsAt(bytes, at + prefix, end, key)) {
      fields.set(field, { at, length: before.length, ranges: before.ranges, values: before.values });
      reader.pos = at + prefix;
      return before.values;
    }

    const ranges: number[] = [];
    const stop = walkRun(bytes, at, end, key, (from, to) => ranges.push(from - at, to - at));
    reader.pos = stop;
    const count = ranges.length / 2;
    const length = Math.min(stop, end) - at;
    let match: RunMatch | null = null;
    if (before) {
      const finder = finders.get(field) ?? new PreviousRecords(before, beforeBytes);
      finders.set(field, finder);
      // At its end too, not counting what its start already covers.
      const suffix = whole && stop <= end
        ? commonSuffix(beforeBytes, before.at + before.length, bytes, at + length, Math.min(before.length, length) - prefix)
        : 0;
      match = new RunMatch(before, beforeBytes, finder, bytes, at, length, count, prefix, suffix);
    }

    const values = new Array<unknown>(count);
    let allKept = whole && count * 2 === before.ranges.length;
    for (let k = 0; k < count; k++) {
      const start = ranges[2 * k]!;
      const stopAt = ranges[2 * k + 1]!;
      const index = match ? match.indexOf(k, start, stopAt) : -1;
      values[k] = index >= 0 ? before!.values[index] : read(reader, at + start, at + stopAt);
      if (index !== k) allKept = false;
    }
    reader.pos = stop;

    if (earlier) {
      const shift = at - earlier.at;
      fields.set(field, {
        at: earlier.at,
        length: -1,
        ranges: earlier.ranges.concat(ranges.map((offset) => offset + shift)),
        values: earlier.values.concat(values),
      });
      return values;
    }
    const kept = allKept ? before!.values : values;
    // A run that reaches the end may have been cut short, inside a length or a key even:
    // the same bytes could then be the start of a longer run.
    fields.set(field, { at, length: stop < end ? length : -1, ranges, values: kept });
    return kept;
  };

  const mirror = readStateMirror(bytes, runs);
  if (previous) keepUnchangedLists(mirror, previous.mirror);
  return { mirror, bytes, fields };
}

/**
 * The decoded snapshot of `bytes` against `previous`, or `previous` itself when
 * the bytes hold nothing it does not (the same snapshot sent again).
 */
export function decodeStateMirrorChange(bytes: Uint8Array, previous: DecodedSnapshot | null, kept?: KeptRuns): DecodedSnapshot {
  const decoded = decodeStateMirrorReusing(bytes, previous, kept);
  return previous && sameMirror(decoded.mirror, previous.mirror) ? previous : decoded;
}

// Snapshots that come as their changes against the one before (packet type
// 19). The core writes a snapshot's top-level runs (the records of one field,
// one after another: a list, or a single field) as they are, except each run
// equal to the run of its field in the state the page holds, which becomes a
// marker naming the field: a varint field numbered KEPT_RUN_FIELD holding the
// run's field number, where the run stood. In a run that changed, stretches of
// records the held run of its field has one after another become markers too:
// a length-delimited field numbered KEPT_RECORDS_FIELD holding a small record
// (1: the field number, 2: the index of the first record in the held run,
// absent for 0, 3: how many records). Putting the held runs and records back
// in place of the markers gives the whole snapshot again, byte for byte, so it
// decodes as a whole one does and unchanged runs keep their objects.
//
// Applying changes costs what changed plus one copy of the bytes: the runs of
// the rebuilt state are worked out from those of the held state and from the
// changes alone, never by walking the kept runs again (only a run whose
// records are named is walked, to find where they stand). The copy can go into
// memory the caller reuses: a browser touching half a megabyte of fresh
// memory for every change pays a page fault per page, which costs more than
// the copy itself.

export const KEPT_RUN_FIELD = 100;
export const KEPT_RECORDS_FIELD = 101;

/** Where a run of one field stands in a state's bytes. */
interface Run {
  readonly at: number;
  readonly length: number;
}

/** A state's bytes and the run of each field written in one run. */
export interface IndexedState {
  readonly bytes: Uint8Array;
  /** Field number to its run; fields written in several runs are left out. */
  readonly runs: ReadonlyMap<number, Run>;
  /** For a state rebuilt from changes: the runs it took over whole from the held state. */
  readonly kept?: KeptRuns;
}

/** A field's run taken over whole: where it stands in the rebuilt state and where it stood in the held one. */
export interface KeptRun {
  readonly at: number;
  readonly from: number;
  readonly length: number;
}

/**
 * The runs a rebuilt state took over whole from the held state, by field: the
 * same bytes, so a decoder holding what it read from `from` can take those
 * runs' records over without comparing them again.
 */
export interface KeptRuns {
  /** The held state's bytes. */
  readonly from: Uint8Array;
  readonly runs: ReadonlyMap<number, KeptRun>;
}

/** One top-level field: its number, where it starts and ends, and its value when a varint. */
interface Field {
  number: number;
  start: number;
  end: number;
  varint: number;
}

const WIRE_VARINT = 0;
const WIRE_FIXED64 = 1;
const WIRE_BYTES = 2;
const WIRE_FIXED32 = 5;

/** A varint and where it ends; null when the bytes end inside it or it is too long. */
function varintAt(bytes: Uint8Array, pos: number): [value: number, next: number] | null {
  let value = 0;
  let factor = 1;
  for (let i = 0; i < 10 && pos < bytes.length; i++) {
    const b = bytes[pos++]!;
    value += (b & 127) * factor;
    if (b < 128) return [value, pos];
    factor *= 128;
  }
  return null;
}

/** Reads the field at `field.end`, strictly: false at the end of the bytes, or a text saying what is wrong. */
function nextField(bytes: Uint8Array, field: Field): boolean | string {
  const start = field.end;
  if (start >= bytes.length) return false;
  const key = varintAt(bytes, start);
  if (!key) return `alan anahtari bozuk (${start})`;
  const [tag, afterKey] = key;
  const wire = tag % 8;
  let end: number;
  let varint = 0;
  if (wire === WIRE_VARINT) {
    const value = varintAt(bytes, afterKey);
    if (!value) return `sayi yarida kesildi (${start})`;
    [varint, end] = value;
  } else if (wire === WIRE_BYTES) {
    const length = varintAt(bytes, afterKey);
    if (!length) return `uzunluk yarida kesildi (${start})`;
    end = length[1] + length[0];
  } else if (wire === WIRE_FIXED64) {
    end = afterKey + 8;
  } else if (wire === WIRE_FIXED32) {
    end = afterKey + 4;
  } else {
    return `bilinmeyen tel tipi ${wire} (${start})`;
  }
  if (end > bytes.length) return `alan verinin sonunu asiyor (${start})`;
  field.number = Math.floor(tag / 8);
  field.start = start;
  field.end = end;
  field.varint = varint;
  return true;
}

/** Collects runs as they are laid down one after another; a field met in two runs has none. */
class RunIndex {
  readonly runs = new Map<number, Run>();
  private readonly several = new Set<number>();
  private field = -1;
  private at = 0;
  private length = 0;

  add(field: number, at: number, length: number): void {
    if (field === this.field && at === this.at + this.length) {
      this.length += length;
      return;
    }
    this.close();
    this.field = field;
    this.at = at;
    this.length = length;
  }

  done(): ReadonlyMap<number, Run> {
    this.close();
    for (const field of this.several) this.runs.delete(field);
    return this.runs;
  }

  private close(): void {
    if (this.field < 0) return;
    if (this.runs.has(this.field)) this.several.add(this.field);
    else this.runs.set(this.field, { at: this.at, length: this.length });
    this.field = -1;
  }
}

/** The runs of a whole state; a text saying why when its bytes are no readable record. */
export function indexState(bytes: Uint8Array): IndexedState | string {
  const index = new RunIndex();
  const field: Field = { number: 0, start: 0, end: 0, varint: 0 };
  for (;;) {
    const read = nextField(bytes, field);
    if (typeof read === 'string') return read;
    if (!read) break;
    index.add(field.number, field.start, field.end - field.start);
  }
  return { bytes, runs: index.done() };
}

/** Where each record of the held run starts, then where the run ends; null when its bytes are no records. */
function recordStarts(bytes: Uint8Array, run: Run): number[] | null {
  const inRun = bytes.subarray(0, run.at + run.length);
  const starts: number[] = [];
  const field: Field = { number: 0, start: 0, end: run.at, varint: 0 };
  for (;;) {
    starts.push(field.end);
    const read = nextField(inRun, field);
    if (typeof read === 'string') return null;
    if (!read) return starts;
  }
}

/** The held bytes a records marker names, as [from, length]; or a text saying why there are none. */
function keptRecords(
  held: IndexedState,
  marker: Uint8Array,
  starts: Map<number, number[] | null>,
): [field: number, from: number, length: number] | string {
  let fieldNumber = 0;
  let first = 0;
  let count = 0;
  const item: Field = { number: 0, start: 0, end: 0, varint: 0 };
  for (;;) {
    const read = nextField(marker, item);
    if (typeof read === 'string') return `bozuk bir tutulan kayit isareti: ${read}`;
    if (!read) break;
    if ((marker[item.start]! & 7) !== WIRE_VARINT) return 'bozuk bir tutulan kayit isareti';
    if (item.number === 1) fieldNumber = item.varint;
    else if (item.number === 2) first = item.varint;
    else if (item.number === 3) count = item.varint;
  }
  const run = held.runs.get(fieldNumber);
  if (!run) return `tutulan kayitlarin alani ${fieldNumber} onceki durumda tek parca degil`;
  if (!starts.has(fieldNumber)) starts.set(fieldNumber, recordStarts(held.bytes, run));
  const at = starts.get(fieldNumber);
  if (!at) return `alan ${fieldNumber} onceki durumda kayitlara bolunemiyor`;
  if (count < 1 || first + count > at.length - 1) {
    return `alan ${fieldNumber} onceki durumda ${at.length - 1} kayit tutuyor, ${first}+${count} istendi`;
  }
  return [fieldNumber, at[first]!, at[first + count]! - at[first]!];
}

/** Room for `size` bytes that the caller overwrites whole. */
export type Room = (size: number) => Uint8Array;

const freshRoom: Room = (size) => new Uint8Array(size);

/**
 * The whole state that `changes` make of `held`, written into `room`; a text
 * saying why when they cannot be applied (a marker for a run the held state
 * lacks, bytes that are no record). Nothing of a failed attempt is kept.
 */
export function applyStateChanges(held: IndexedState, changes: Uint8Array, room: Room = freshRoom): IndexedState | string {
  // First where each piece comes from, then one buffer of the final size.
  const pieces: number[] = []; // per piece: source (0 changes, 1 held), from, length, field
  // The pieces (by their place in `pieces`) that are a held run whole.
  const keptPieces = new Set<number>();
  let size = 0;
  const field: Field = { number: 0, start: 0, end: 0, varint: 0 };
  // Where the records of each held run named by a records marker start.
  const starts = new Map<number, number[] | null>();
  for (;;) {
    const read = nextField(changes, field);
    if (typeof read === 'string') return read;
    if (!read) break;
    if (field.number === KEPT_RECORDS_FIELD) {
      if ((changes[field.start]! & 7) !== WIRE_BYTES) return `bozuk bir tutulan kayit isareti (${field.start})`;
      const length = varintAt(changes, varintAt(changes, field.start)![1])!;
      const kept = keptRecords(held, changes.subarray(length[1], field.end), starts);
      if (typeof kept === 'string') return kept;
      pieces.push(1, kept[1], kept[2], kept[0]);
      size += kept[2];
    } else if (field.number === KEPT_RUN_FIELD) {
      if ((changes[field.start]! & 7) !== WIRE_VARINT) return `bozuk bir tutulan alan isareti (${field.start})`;
      const run = held.runs.get(field.varint);
      if (!run) return `tutulan alan ${field.varint} onceki durumda tek parca degil`;
      keptPieces.add(pieces.length);
      pieces.push(1, run.at, run.length, field.varint);
      size += run.length;
    } else {
      const last = pieces.length - 4;
      // Fields of one run that follow each other are copied as one piece.
      if (last >= 0 && pieces[last] === 0 && pieces[last + 3] === field.number && pieces[last + 1]! + pieces[last + 2]! === field.start) {
        pieces[last + 2] = pieces[last + 2]! + field.end - field.start;
      } else {
        pieces.push(0, field.start, field.end - field.start, field.number);
      }
      size += field.end - field.start;
    }
  }
  const bytes = room(size);
  const index = new RunIndex();
  const whole = new Map<number, KeptRun>();
  let at = 0;
  for (let i = 0; i < pieces.length; i += 4) {
    const from = pieces[i + 1]!;
    const length = pieces[i + 2]!;
    const source = pieces[i] === 1 ? held.bytes : changes;
    bytes.set(source.subarray(from, from + length), at);
    index.add(pieces[i + 3]!, at, length);
    if (pieces[i] === 1 && keptPieces.has(i)) whole.set(pieces[i + 3]!, { at, from, length });
    at += length;
  }
  const runs = index.done();
  // Only a field whose one run is the kept run alone: records of it written beside the
  // marker make a longer run, which the held state's records no longer describe.
  for (const [field, kept] of whole) {
    const run = runs.get(field);
    if (!run || run.at !== kept.at || run.length !== kept.length) whole.delete(field);
  }
  return { bytes, runs, kept: { from: held.bytes, runs: whole } };
}

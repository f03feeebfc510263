// Protocol Buffers wire primitives for the interface's hand-written readers.
// Numbers are plain doubles: varints are accumulated by multiplication so
// values stay exact up to 2^53 and never turn negative. Records are read in
// place: a field is handed on as a range of the one byte array, never copied.

export const WIRE_VARINT = 0;
export const WIRE_FIXED64 = 1;
export const WIRE_BYTES = 2;

/** A position in the byte array being read. */
export interface Reader {
  readonly bytes: Uint8Array;
  pos: number;
}

/** Reads a varint; reaching `end` ends it with what was accumulated. */
export function readVarint(reader: Reader, end: number): number {
  const bytes = reader.bytes;
  let pos = reader.pos;
  let value = 0;
  let factor = 1;
  while (pos < end) {
    const b = bytes[pos++]!;
    value += (b & 127) * factor;
    if (b < 128) break;
    factor *= 128;
  }
  reader.pos = pos;
  return value;
}

/** Returned by a field visitor to end the current message there. */
export const STOP = true;

/**
 * Called for each field of a message. For a varint field `a` is its value; for
 * a length-delimited field `a` and `b` are the start and end of its bytes (cut
 * at the message's end); for a fixed-width double (only when asked for) `a` is
 * the number.
 */
export type FieldVisitor<R> = (
  record: R,
  field: number,
  wire: number,
  reader: Reader,
  a: number,
  b: number,
) => boolean | void;

/**
 * Walks the fields of the message in bytes [start, end) into `record`.
 * Varint and length-delimited fields go to the visitor; a length running past
 * the message yields the bytes that exist. Any other wire type ends the
 * message, keeping what was read before it, except a double when
 * `fixed64AsDouble` is set: a cut-short double is the one read that fails,
 * with the platform's RangeError.
 */
export function readMessage<R>(
  reader: Reader,
  start: number,
  end: number,
  record: R,
  visit: FieldVisitor<R>,
  fixed64AsDouble = false,
): R {
  reader.pos = start;
  while (reader.pos < end) {
    const key = readVarint(reader, end);
    const field = Math.floor(key / 8);
    const wire = key % 8;
    if (wire === WIRE_VARINT) {
      const value = readVarint(reader, end);
      if (visit(record, field, wire, reader, value, 0) === STOP) break;
    } else if (wire === WIRE_BYTES) {
      const length = readVarint(reader, end);
      const from = reader.pos;
      const next = from + length;
      if (visit(record, field, wire, reader, from, next < end ? next : end) === STOP) break;
      reader.pos = next;
    } else if (wire === WIRE_FIXED64 && fixed64AsDouble) {
      const bytes = reader.bytes;
      const available = Math.max(0, Math.min(8, end - reader.pos));
      const view = new DataView(bytes.buffer, bytes.byteOffset + reader.pos, available);
      const value = view.getFloat64(0, true);
      reader.pos += 8;
      if (visit(record, field, wire, reader, value, 0) === STOP) break;
    } else {
      break;
    }
  }
  return record;
}

/**
 * Walks the run of length-delimited fields with key `key` that starts at `at`
 * (a repeated field's records, written one after another), handing each one's
 * content to `visit` as [from, to), cut at `end` as readMessage cuts it.
 * Returns where the run ends (past `end` when the last length runs past it).
 * Returns `at` itself when the key there is another.
 */
export function walkRun(bytes: Uint8Array, at: number, end: number, key: number, visit: (from: number, to: number) => void): number {
  const reader: Reader = { bytes, pos: at };
  while (reader.pos < end) {
    const start = reader.pos;
    if (readVarint(reader, end) !== key) return start;
    const length = readVarint(reader, end);
    const from = reader.pos;
    const next = from + length;
    visit(from, next < end ? next : end);
    reader.pos = next;
  }
  return reader.pos;
}

/** Appends a non-negative number as a varint, dividing instead of shifting. */
export function writeVarint(out: number[], value: number): void {
  let rest = value;
  while (rest > 127) {
    out.push((rest % 128) | 128);
    rest = Math.floor(rest / 128);
  }
  out.push(rest & 127);
}

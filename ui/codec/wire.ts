// Protocol Buffers wire primitives for the interface's hand-written readers.
// Numbers are plain doubles: varints are accumulated by multiplication so
// values stay exact up to 2^53 and never turn negative.

export const WIRE_VARINT = 0;
export const WIRE_FIXED64 = 1;
export const WIRE_BYTES = 2;

const utf8 = new TextDecoder('utf-8');

/** UTF-8 text of a byte range; malformed sequences become U+FFFD. */
export function decodeText(bytes: Uint8Array): string {
  return utf8.decode(bytes);
}

export interface Cursor {
  readonly bytes: Uint8Array;
  pos: number;
  readonly end: number;
}

/** Reads a varint; running out of bytes ends it with what was accumulated. */
export function readVarint(cursor: Cursor): number {
  let value = 0;
  let factor = 1;
  while (cursor.pos < cursor.end) {
    const b = cursor.bytes[cursor.pos++] as number;
    value += (b & 127) * factor;
    if ((b & 128) === 0) break;
    factor *= 128;
  }
  return value;
}

/** Returned by a field visitor to end the current message there. */
export const STOP = 'stop';

export type FieldValue =
  | { readonly wire: typeof WIRE_VARINT; readonly value: number }
  | { readonly wire: typeof WIRE_BYTES; readonly value: Uint8Array }
  | { readonly wire: typeof WIRE_FIXED64; readonly value: number };

export interface ReadOptions {
  /** Accept wire type 1 as a little-endian double (only the self-test record). */
  readonly fixed64AsDouble?: boolean;
}

/**
 * Walks the fields of one message. Varint and length-delimited fields go to
 * the visitor; a length running past the buffer yields the bytes that exist.
 * Any other wire type ends the message, keeping what was read before it.
 */
export function readFields(
  bytes: Uint8Array,
  visit: (field: number, value: FieldValue) => typeof STOP | void,
  options: ReadOptions = {},
): void {
  const cursor: Cursor = { bytes, pos: 0, end: bytes.length };
  while (cursor.pos < cursor.end) {
    const key = readVarint(cursor);
    const field = Math.floor(key / 8);
    const wire = key % 8;
    let value: FieldValue;
    if (wire === WIRE_VARINT) {
      value = { wire, value: readVarint(cursor) };
    } else if (wire === WIRE_BYTES) {
      const length = readVarint(cursor);
      const start = cursor.pos;
      const stop = Math.min(cursor.end, start + length);
      value = { wire, value: bytes.subarray(start, stop) };
      cursor.pos = start + length;
    } else if (wire === WIRE_FIXED64 && options.fixed64AsDouble) {
      // A cut-short double is the one read that fails: the view is bounded by
      // the message, so reading past it throws the platform's RangeError.
      const available = Math.max(0, Math.min(8, cursor.end - cursor.pos));
      const view = new DataView(bytes.buffer, bytes.byteOffset + cursor.pos, available);
      value = { wire, value: view.getFloat64(0, true) };
      cursor.pos += 8;
    } else {
      return;
    }
    if (visit(field, value) === STOP) return;
  }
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

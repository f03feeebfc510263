// A tiny Protocol Buffers writer for building test fixtures field by field.
// It is independent of the interface's reader so the tests check one against
// the other rather than against itself.

export type Part = readonly number[];

export function varintBytes(value: number | bigint): number[] {
  let v = BigInt(value);
  if (v < 0n) v += 1n << 64n; // negative int32 values are sign-extended to ten bytes
  const out: number[] = [];
  while (v > 127n) {
    out.push(Number(v & 127n) | 128);
    v >>= 7n;
  }
  out.push(Number(v));
  return out;
}

export function key(field: number, wire: number): number[] {
  return varintBytes(field * 8 + wire);
}

export function varint(field: number, value: number | bigint | boolean): Part {
  return [...key(field, 0), ...varintBytes(typeof value === 'boolean' ? (value ? 1 : 0) : value)];
}

export function bytes(field: number, data: readonly number[] | Uint8Array): Part {
  const list = Array.from(data);
  return [...key(field, 2), ...varintBytes(list.length), ...list];
}

export function str(field: number, text: string): Part {
  return bytes(field, new TextEncoder().encode(text));
}

export function message(field: number, ...parts: Part[]): Part {
  return bytes(field, parts.flat());
}

export function double(field: number, value: number): Part {
  const buf = new ArrayBuffer(8);
  new DataView(buf).setFloat64(0, value, true);
  return [...key(field, 1), ...new Uint8Array(buf)];
}

export function fixed32(field: number, value: number): Part {
  return [...key(field, 5), value & 255, (value >> 8) & 255, (value >> 16) & 255, (value >> 24) & 255];
}

export function build(...parts: Part[]): Uint8Array {
  let length = 0;
  for (const part of parts) length += part.length;
  const out = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

export function hex(data: Uint8Array): string {
  return Array.from(data, (b) => b.toString(16).padStart(2, '0')).join(' ');
}

export function fromHex(text: string): Uint8Array {
  const clean = text.replace(/\s+/g, '');
  const out = new Uint8Array(clean.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(clean.slice(i * 2, i * 2 + 2), 16);
  return out;
}

// Snapshots as changes, written the way the core writes them, from the parts
// of two states: each run (consecutive parts of one field) equal to the one
// run of its field in the previous state and longer than its marker becomes a
// marker; the rest goes as it is. Independent of the interface's reader.
import { varint, varintBytes, type Part } from './protobuf';

const MARKER_FIELD = 100;

function fieldOf(part: Part): number {
  let value = 0;
  let factor = 1;
  for (const b of part) {
    value += (b & 127) * factor;
    if (b < 128) break;
    factor *= 128;
  }
  return Math.floor(value / 8);
}

/** The parts' runs, each as its field and its bytes. */
function runsOf(parts: readonly Part[]): { field: number; bytes: number[] }[] {
  const runs: { field: number; bytes: number[] }[] = [];
  for (const part of parts) {
    const field = fieldOf(part);
    const last = runs[runs.length - 1];
    if (last && last.field === field) for (const b of part) last.bytes.push(b);
    else runs.push({ field, bytes: [...part] });
  }
  return runs;
}

export function changesAgainst(previous: readonly Part[], next: readonly Part[]): Uint8Array {
  const before = new Map<number, number[] | null>();
  for (const run of runsOf(previous)) before.set(run.field, before.has(run.field) ? null : run.bytes);
  const out: Part[] = [];
  for (const run of runsOf(next)) {
    const was = before.get(run.field);
    const marker = varint(MARKER_FIELD, run.field);
    const same = was && was.length === run.bytes.length && was.every((b, i) => b === run.bytes[i]);
    out.push(same && run.bytes.length > marker.length ? marker : run.bytes);
  }
  return Uint8Array.from(out.flat());
}

/** A marker for the field, written by hand, for changes the core would never write. */
export function keptRun(field: number): Part {
  return [...varintBytes(MARKER_FIELD * 8), ...varintBytes(field)];
}

// Snapshots as changes, written the way the core writes them, from the parts
// of two states: each run (consecutive parts of one field) equal to the one
// run of its field in the previous state and longer than its marker becomes a
// marker; in a run that changed, each stretch of parts the previous run holds
// one after another and longer than its marker becomes a records marker; the
// rest goes as it is. Independent of the interface's reader.
import { build, message, varint, varintBytes, type Part } from './protobuf';

const MARKER_FIELD = 100;
const RECORDS_MARKER_FIELD = 101;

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

/** The parts' runs, each as its field and its parts. */
function runsOf(parts: readonly Part[]): { field: number; parts: Part[] }[] {
  const runs: { field: number; parts: Part[] }[] = [];
  for (const part of parts) {
    const field = fieldOf(part);
    const last = runs[runs.length - 1];
    if (last && last.field === field) last.parts.push(part);
    else runs.push({ field, parts: [part] });
  }
  return runs;
}

const same = (a: Part | undefined, b: Part | undefined) =>
  a !== undefined && b !== undefined && (a === b || (a.length === b.length && a.every((x, i) => x === b[i])));

// Parts are whole records of one field, so two runs hold the same bytes exactly when they hold
// the same parts.
const sameParts = (a: readonly Part[], b: readonly Part[]) => a.length === b.length && a.every((part, i) => same(part, b[i]));

const byteLength = (parts: readonly Part[]) => parts.reduce((sum, part) => sum + part.length, 0);

/** Kept records: `count` parts of the field's previous run from `first` on. */
export function keptRecords(field: number, first: number, count: number): Part {
  return message(RECORDS_MARKER_FIELD, varint(1, field), ...(first ? [varint(2, first)] : []), varint(3, count));
}

// Where each part stood in the previous run: where the one before it was found
// leads, a part changed in place (the next one stands where it stood) is not
// looked for, any other is looked for among all (the first equal one).
function changedRun(field: number, now: readonly Part[], before: readonly Part[], out: Part[]): void {
  let expected = 0;
  for (let i = 0; i < now.length;) {
    let at = -1;
    if (same(before[expected], now[i])) at = expected;
    else if (!(i + 1 < now.length && same(before[expected + 1], now[i + 1]))) at = before.findIndex((p) => same(p, now[i]));
    if (at < 0) {
      out.push(now[i]!);
      i += 1;
      expected += 1;
      continue;
    }
    let count = 1;
    while (i + count < now.length && same(before[at + count], now[i + count])) count += 1;
    const stretch = now.slice(i, i + count);
    const marker = keptRecords(field, at, count);
    if (byteLength(stretch) > marker.length) out.push(marker);
    else out.push(...stretch);
    i += count;
    expected = at + count;
  }
}

export function changesAgainst(previous: readonly Part[], next: readonly Part[]): Uint8Array {
  const before = new Map<number, Part[] | null>();
  for (const run of runsOf(previous)) before.set(run.field, before.has(run.field) ? null : run.parts);
  const out: Part[] = [];
  for (const run of runsOf(next)) {
    const was = before.get(run.field);
    const marker = varint(MARKER_FIELD, run.field);
    if (!was || byteLength(run.parts) <= marker.length) out.push(...run.parts);
    else if (sameParts(was, run.parts)) out.push(marker);
    else changedRun(run.field, run.parts, was, out);
  }
  return build(...out);
}

/** A marker for the field, written by hand, for changes the core would never write. */
export function keptRun(field: number): Part {
  return [...varintBytes(MARKER_FIELD * 8), ...varintBytes(field)];
}

// The channel list may render only the rows in view. A reorder dragged among
// the rendered rows is then placed into the list's whole order, so that rows
// out of view (and those of collapsed categories) keep their places.

/** A category header or a non-direct channel, in the channel list's order. */
export type OrderEntry = { readonly kategori: string } | { readonly kanal: string };

const isHeader = (e: OrderEntry): e is { readonly kategori: string } => 'kategori' in e;
const keyOf = (e: OrderEntry) => ('kategori' in e ? `k:${e.kategori}` : `c:${e.kanal}`);

/**
 * The whole order after moving `moved` (a channel, or a category header with
 * all its channels) to where it stands in `shown`, the rendered rows in their
 * new order. Its place is fixed by the first shown row after it, or else by
 * the last one before it; the whole order is returned as it was when neither
 * is in it.
 */
export function moveWithin(whole: readonly OrderEntry[], shown: readonly OrderEntry[], moved: OrderEntry): OrderEntry[] {
  const from = whole.findIndex((e) => keyOf(e) === keyOf(moved));
  if (from === -1) return [...whole];
  let end = from + 1;
  if (isHeader(moved)) while (end < whole.length && !isHeader(whole[end]!)) end += 1;
  const block = whole.slice(from, end);
  const inBlock = new Set(block.map(keyOf));
  const rest = [...whole.slice(0, from), ...whole.slice(end)];
  const indexIn = (e: OrderEntry) => rest.findIndex((r) => keyOf(r) === keyOf(e));

  const at = shown.findIndex((e) => keyOf(e) === keyOf(moved));
  const next = shown.slice(at + 1).find((e) => !inBlock.has(keyOf(e)));
  if (next && indexIn(next) !== -1) {
    rest.splice(indexIn(next), 0, ...block);
    return rest;
  }
  const previous = shown.slice(0, Math.max(at, 0)).reverse().find((e) => !inBlock.has(keyOf(e)));
  if (!previous || indexIn(previous) === -1) return [...whole];
  let place = indexIn(previous) + 1;
  // A category goes after the whole block of the one before it.
  if (isHeader(moved)) while (place < rest.length && !isHeader(rest[place]!)) place += 1;
  rest.splice(place, 0, ...block);
  return rest;
}

let source: (() => readonly OrderEntry[]) | null = null;

/**
 * The channel list tells the engine its whole order while it renders only
 * part of its rows; the returned function takes it back.
 */
export function provideWholeOrder(whole: () => readonly OrderEntry[]): () => void {
  source = whole;
  return () => {
    if (source === whole) source = null;
  };
}

/** The whole order, when the channel list renders only part of it. */
export function wholeOrder(): readonly OrderEntry[] | null {
  return source ? source() : null;
}

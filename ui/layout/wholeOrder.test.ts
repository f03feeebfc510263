import { describe, expect, it } from 'vitest';
import { moveWithin, type OrderEntry } from './wholeOrder';

// "K1" is the header of category K1, "c1" a channel.
const parse = (text: string): OrderEntry[] =>
  text.split(' ').map((t) => (t.startsWith('K') ? { kategori: t } : { kanal: t }));
const show = (entries: readonly OrderEntry[]) => entries.map((e) => ('kategori' in e ? e.kategori : e.kanal)).join(' ');

// The whole list; only part of it is rendered, and K1's channels c3 c4 are collapsed away.
const WHOLE = 'c0 K1 c1 c2 c3 c4 K2 c5 c6 K3 c7 c8';

describe('placing a move among the rendered rows into the whole order', () => {
  it.each([
    ['a channel before the next rendered row', 'c1 c0 K1 c2', 'c1', 'c1 c0 K1 c2 c3 c4 K2 c5 c6 K3 c7 c8'],
    ['a channel above a header ends the category before it, collapsed ones included', 'K1 c1 c2 c5 K2', 'c5', 'c0 K1 c1 c2 c3 c4 c5 K2 c6 K3 c7 c8'],
    ['a channel after the last rendered row follows it', 'K2 c6 c5', 'c5', 'c0 K1 c1 c2 c3 c4 K2 c6 c5 K3 c7 c8'],
    ['a category moves with its unrendered channels', 'K2 c5 K1 c1 c2', 'K1', 'c0 K2 c5 c6 K1 c1 c2 c3 c4 K3 c7 c8'],
    ['a category after the last rendered row follows that whole category', 'K1 c1 K3 K2 c5', 'K3', 'c0 K1 c1 c2 c3 c4 K3 c7 c8 K2 c5 c6'],
    ['a move to where it was changes nothing', 'K1 c1 c2', 'c1', WHOLE],
    ['an entry the whole order lacks changes nothing', 'K1 x9 c1', 'x9', WHOLE],
  ])('%s', (_name, shown, moved, expected) => {
    expect(show(moveWithin(parse(WHOLE), parse(shown), parse(moved)[0]!))).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import { placeCard, type AnchorBox } from './placement';

describe('card placement', () => {
  const view = { width: 1000, height: 800 };
  // anchor, card height, window, expected position
  const rows: [string, AnchorBox | null, number, { width: number; height: number }, { x: number; y: number }][] = [
    ['right of the anchor at its top', { left: 200, right: 240, top: 120 }, 300, view, { x: 248, y: 120 }],
    ['flips left near the right edge', { left: 700, right: 740, top: 120 }, 300, view, { x: 392, y: 120 }],
    ['exactly fitting stays right', { left: 600, right: 684, top: 0 }, 300, view, { x: 692, y: 8 }],
    ['pushed up to keep the bottom margin', { left: 10, right: 50, top: 700 }, 300, view, { x: 58, y: 492 }],
    ['flipped past the left edge is held at the margin', { left: 100, right: 900, top: 50 }, 100, view,
      { x: 8, y: 50 }],
    ['without an anchor: centred', null, 301, view, { x: 350, y: 250 }],
    ['without an anchor in a narrow window', null, 100, { width: 250, height: 800 }, { x: 8, y: 350 }],
    ['rounded to whole pixels', { left: 10.2, right: 40.4, top: 33.6 }, 100, view, { x: 48, y: 34 }],
  ];
  it.each(rows)('%s', (_, anchor, height, win, expected) => {
    expect(placeCard(anchor, height, win)).toEqual(expected);
  });
});

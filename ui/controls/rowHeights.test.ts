import { describe, expect, it } from 'vitest';
import { RowHeights } from './rowHeights';

describe('row heights before measuring', () => {
  it('gives the guess until a row of its kind is measured, then that height', () => {
    const heights = new RowHeights();
    expect(heights.estimate('a', 48)).toBe(48);
    heights.measured('a', 48, 44);
    expect(heights.estimate('b', 48)).toBe(44);
    // Another kind learns on its own.
    expect(heights.estimate('c', 27)).toBe(27);
  });

  it('keeps the height a row was given while later rows of its kind measure otherwise', () => {
    const heights = new RowHeights();
    heights.measured('a', 48, 44);
    expect(heights.estimate('b', 48)).toBe(44);
    heights.measured('c', 48, 70);
    expect(heights.estimate('b', 48)).toBe(44);
    expect(heights.estimate('d', 48)).toBe(70);
  });

  // The virtualizer takes a measurement as the difference from the height the
  // row stood at, and may ask for that height again before it has stored the
  // measurement: a row whose estimate became its own measurement would grow
  // with no row around it moved.
  it.each([
    { stood: 'at the guess', prepare: (_: RowHeights) => {}, height: 48 },
    { stood: 'at a learned height', prepare: (h: RowHeights) => h.measured('x', 48, 45), height: 45 },
    { stood: 'at the height the full list laid it out at', prepare: (h: RowHeights) => h.laidOut(new Map([['a', 30]])), height: 30 },
  ])('keeps the height a row stood at as its estimate once it is measured: $stood', ({ prepare, height }) => {
    const heights = new RowHeights();
    prepare(heights);
    expect(heights.estimate('a', 48)).toBe(height);
    heights.measured('a', 48, 67.5);
    expect(heights.estimate('a', 48)).toBe(height);
    // Rows laid out from now on stand at the measured height.
    expect(heights.estimate('b', 48)).toBe(67.5);
  });

  it('learns nothing from a row out of the layout', () => {
    const heights = new RowHeights();
    heights.measured('a', 48, 44);
    heights.measured('b', 48, 0);
    expect(heights.estimate('c', 48)).toBe(44);
  });
});

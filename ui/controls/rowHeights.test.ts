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

  it('learns nothing from a row out of the layout', () => {
    const heights = new RowHeights();
    heights.measured('a', 48, 44);
    heights.measured('b', 48, 0);
    expect(heights.estimate('c', 48)).toBe(44);
  });
});

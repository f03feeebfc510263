import { describe, expect, it } from 'vitest';
import { placePicker } from './pickerPlace';

const PICKER = { width: 352, height: 380 };

describe('where the emoji picker opens', () => {
  it.each([
    // message box edges, window, expected corner
    ['above the box, against its right edge, where there is room', { left: 300, right: 950, top: 700 }, { width: 1200, height: 760 }, { left: 598, top: 312 }],
    ['pushed right when the box ends less than a picker from the left', { left: 120, right: 300, top: 500 }, { width: 820, height: 560 }, { left: 16, top: 112 }],
    ['pushed left when the box runs past the window', { left: 600, right: 1300, top: 500 }, { width: 1200, height: 760 }, { left: 832, top: 112 }],
    ['pushed down to the window top when the box stands high', { left: 300, right: 950, top: 120 }, { width: 1200, height: 760 }, { left: 598, top: 8 }],
    ['kept above the window bottom when the box is below it', { left: 300, right: 950, top: 900 }, { width: 1200, height: 760 }, { left: 598, top: 372 }],
  ])('%s', (_, box, view, expected) => {
    expect(placePicker(box, PICKER, view)).toEqual(expected);
  });

  it('keeps the left margin when the window is narrower than the picker and its margins', () => {
    expect(placePicker({ left: 0, right: 300, top: 500 }, { width: 268, height: 380 }, { width: 300, height: 560 })).toEqual({ left: 16, top: 112 });
  });
});

// Where the emoji picker opens: above the message box and against its right
// edge, then moved back inside the window, so that it stays whole wherever the
// box's panel stands and however small the window is.
import type { AnchorBox, Viewport } from '../members/placement';

/** Between the picker and the message box, and the least room kept above and below it. */
export const PICKER_GAP = 8;
/** The least room kept at the window's left and right (the picker is never wider than the window less twice this). */
export const PICKER_SIDE_MARGIN = 16;

/** A value pulled into [low, high]; when the range is empty the low end wins. */
function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high));
}

/** The picker's top-left corner in window coordinates. */
export function placePicker(messageBox: AnchorBox, picker: Viewport, view: Viewport): { left: number; top: number } {
  const left = clamp(messageBox.right - picker.width, PICKER_SIDE_MARGIN, view.width - PICKER_SIDE_MARGIN - picker.width);
  const top = clamp(messageBox.top - PICKER_GAP - picker.height, PICKER_GAP, view.height - PICKER_GAP - picker.height);
  return { left: Math.round(left), top: Math.round(top) };
}

// Writing an emoji into the message input the way typing would, so the input's
// owner (a controlled React field) sees the change through its input event.

export type TextField = HTMLInputElement | HTMLTextAreaElement;

/**
 * Replaces start..end (by default the selection, or the end of the text) with
 * the text, puts the caret after it and dispatches a bubbling input event.
 * Answers false, changing nothing, when the result would exceed the field's
 * length limit.
 */
export function insertIntoInput(field: TextField, text: string, start?: number, end?: number): boolean {
  const length = field.value.length;
  const from = clamp(start ?? field.selectionStart ?? length, length);
  const to = Math.max(from, clamp(end ?? field.selectionEnd ?? length, length));
  const limit = field.maxLength;
  if (limit >= 0 && length - (to - from) + text.length > limit) return false;
  field.focus();
  // setRangeText leaves React's value tracker on the old text, so the input
  // event below reaches the owner's onChange.
  field.setRangeText(text, from, to, 'end');
  field.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
}

function clamp(position: number, length: number): number {
  return Math.min(Math.max(0, position), length);
}

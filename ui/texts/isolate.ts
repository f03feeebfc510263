// A value that goes into a sentence of the program's own (a name, a reason)
// may carry direction controls; left as they are, an override in a name would
// reverse the rest of the sentence. Such a value is put in an isolate of its
// own, opened often enough to outlast the value's stray closers and closed
// often enough to end every isolate the value leaves open. The value's own
// characters are kept as they are.

const ISOLATE_OPENERS = new Set(['\u2066', '\u2067', '\u2068']);
const ISOLATE_CLOSER = '\u2069';
const FIRST_STRONG_ISOLATE = '\u2068';
/** Embeddings, overrides, isolates and the direction marks. */
const DIRECTION_CONTROL = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;
const DIRECTION_CONTROLS = new RegExp(DIRECTION_CONTROL.source, 'g');

/**
 * The value without its direction controls: the characters a reader sees,
 * whatever isolation a shown copy of it carries.
 */
export function withoutDirectionControls(value: string): string {
  return value.replace(DIRECTION_CONTROLS, '');
}

export function isolated(value: string): string {
  if (!DIRECTION_CONTROL.test(value)) return value;
  let open = 0;
  let stray = 0;
  for (const character of value) {
    if (ISOLATE_OPENERS.has(character)) open += 1;
    else if (character === ISOLATE_CLOSER) {
      if (open > 0) open -= 1;
      else stray += 1;
    }
  }
  return FIRST_STRONG_ISOLATE.repeat(stray + 1) + value + ISOLATE_CLOSER.repeat(open + 1);
}

// Matching emoji to what the user typed: the shortcode suggestions (prefix of a
// word) and the picker's search (anywhere in the text).
import { foldForSearch } from './fold';
import { MASCOTS, mascotCodes, shortcode, type Mascot } from './mascots';
import { STANDARD_GROUPS, type StandardEmoji } from './standard';

export type EmojiItem =
  | { readonly kind: 'mascot'; readonly mascot: Mascot }
  | { readonly kind: 'standard'; readonly emoji: StandardEmoji };

/** The text an item stands for: a mascot's shortcode or the standard character. */
export function itemText(item: EmojiItem): string {
  return item.kind === 'mascot' ? shortcode(item.mascot) : item.emoji.char;
}

/** What picking an item writes into the message input. */
export function itemInsertion(item: EmojiItem): string {
  return item.kind === 'mascot' ? `${shortcode(item.mascot)} ` : item.emoji.char;
}

// Folded once: the table never changes.
const foldedMascots = MASCOTS.map((mascot) => ({ mascot, codes: mascotCodes(mascot).map(foldForSearch) }));
const foldedStandard = STANDARD_GROUPS.flatMap((group) =>
  group.items.map((emoji) => {
    const folded = foldForSearch(emoji.search);
    return { emoji, folded, words: folded.split(/\s+/) };
  }),
);

export interface Suggestion {
  readonly item: EmojiItem;
  /** Replaces the typed shortcode: the shortcode or the character, and one blank. */
  readonly insert: string;
  /** Shown beside a standard character: the first two words of its search text. */
  readonly label: string;
}

export const MAX_SUGGESTIONS = 8;

/** Up to eight emoji for a typed query: mascots by code prefix, then standard items by word prefix. */
export function suggestEmoji(query: string): Suggestion[] {
  const folded = foldForSearch(query);
  if (folded === '') return [];
  const found: Suggestion[] = [];
  for (const { mascot, codes } of foldedMascots) {
    if (codes.some((code) => code.startsWith(folded))) {
      found.push({ item: { kind: 'mascot', mascot }, insert: `${shortcode(mascot)} `, label: shortcode(mascot) });
    }
  }
  for (const { emoji, words } of foldedStandard) {
    if (found.length >= MAX_SUGGESTIONS) break;
    if (words.some((word) => word.startsWith(folded))) {
      found.push({
        item: { kind: 'standard', emoji },
        insert: `${emoji.char} `,
        label: emoji.search.split(/\s+/).slice(0, 2).join(' '),
      });
    }
  }
  return found.slice(0, MAX_SUGGESTIONS);
}

/** The picker's search: the text is trimmed, so blanks alone match every item. */
export function searchEmoji(text: string): EmojiItem[] {
  const folded = foldForSearch(text.trim());
  const mascots: EmojiItem[] = foldedMascots
    .filter(({ codes }) => codes.some((code) => code.includes(folded)))
    .map(({ mascot }) => ({ kind: 'mascot', mascot }));
  const standard: EmojiItem[] = foldedStandard
    .filter((entry) => entry.folded.includes(folded))
    .map(({ emoji }) => ({ kind: 'standard', emoji }));
  return [...mascots, ...standard];
}

// Message text to pieces: plain text and mascot pictures, and the rule that
// decides when a message is shown enlarged because it holds nothing but emoji.
import { CODE_CHARS } from './fold';
import { findMascot, type Mascot } from './mascots';

export type MessagePiece =
  | { readonly kind: 'text'; readonly text: string }
  | { readonly kind: 'mascot'; readonly mascot: Mascot };

/** Parses shortcodes of known mascots; everything else, colons included, stays text. */
export function parseMessageText(text: string): MessagePiece[] {
  const pieces: MessagePiece[] = [];
  const pattern = new RegExp(`:([${CODE_CHARS}]{1,24}):`, 'g');
  let textStart = 0;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    const mascot = findMascot(match[1] ?? '');
    const end = match.index + match[0].length;
    if (!mascot) {
      // The closing colon may open the next shortcode (":yok:mutlu:").
      pattern.lastIndex = end - 1;
      continue;
    }
    if (match.index > textStart) pieces.push({ kind: 'text', text: text.slice(textStart, match.index) });
    pieces.push({ kind: 'mascot', mascot });
    textStart = end;
  }
  if (textStart < text.length) pieces.push({ kind: 'text', text: text.slice(textStart) });
  return pieces;
}

// One pictographic character with an optional presentation selector or skin tone,
// joined to more of them by zero-width joiners.
const EMOJI_CLUSTER =
  /^\p{Extended_Pictographic}(?:\uFE0F|\p{Emoji_Modifier})?(?:\u200D\p{Extended_Pictographic}(?:\uFE0F|\p{Emoji_Modifier})?)*$/u;

// Any character no emoji cluster is made of: text holding one is not emoji only,
// which most messages show without a grapheme segmenter being asked.
const NOT_EMOJI_PART = /[^\p{Extended_Pictographic}\p{Emoji_Modifier}\uFE0F\u200D]/u;

type SegmenterClass = typeof Intl.Segmenter;

// Building a segmenter costs far more than judging one message: one is kept,
// made again only when the platform's class is another one.
let kept: { readonly from: SegmenterClass; readonly segmenter: Intl.Segmenter } | null = null;

function graphemeSegmenter(): Intl.Segmenter | null {
  const Segmenter = (Intl as { Segmenter?: SegmenterClass }).Segmenter;
  if (typeof Segmenter !== 'function') return null;
  if (kept?.from !== Segmenter) kept = { from: Segmenter, segmenter: new Segmenter(undefined, { granularity: 'grapheme' }) };
  return kept.segmenter;
}

/**
 * How many emoji the pieces hold when they hold nothing else (white space
 * aside); null as soon as anything else appears. Without a grapheme segmenter
 * text cannot be judged, so any non-blank text counts as something else.
 */
export function emojiOnlyCount(pieces: readonly MessagePiece[]): number | null {
  let count = 0;
  for (const piece of pieces) {
    if (piece.kind === 'mascot') {
      count += 1;
      continue;
    }
    const rest = piece.text.replace(/\s+/g, '');
    if (rest === '') continue;
    if (NOT_EMOJI_PART.test(rest)) return null;
    const segmenter = graphemeSegmenter();
    if (!segmenter) return null;
    for (const { segment } of segmenter.segment(rest)) {
      if (!EMOJI_CLUSTER.test(segment)) return null;
      count += 1;
    }
  }
  return count;
}

export const MAX_ENLARGED_EMOJI = 10;

/** Shown enlarged: one to ten emoji and nothing else. */
export function isEmojiOnly(pieces: readonly MessagePiece[]): boolean {
  const count = emojiOnlyCount(pieces);
  return count !== null && count >= 1 && count <= MAX_ENLARGED_EMOJI;
}

import { afterEach, describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { MessageText } from './MessageText';
import { emojiOnlyCount, isEmojiOnly, parseMessageText } from './message';

/** The rendered children: "t:" + text for a text node, "e:" + name for a mascot picture. */
function shown(text: string): string[] {
  const { container } = render(<MessageText text={text} />);
  const box = container.querySelector('.mesaj-icerik');
  if (!box) throw new Error('no message text element');
  return Array.from(box.childNodes).map((node) => {
    if (node.nodeType === Node.TEXT_NODE) return `t:${node.textContent}`;
    const el = node as Element;
    if (el.matches('svg.tavlora-emoji')) return `e:${el.getAttribute('data-tavlora')}`;
    return `other:${el.tagName}`;
  });
}

describe('message text rendering', () => {
  it.each([
    ['plain text', 'merhaba dünya', ['t:merhaba dünya']],
    ['empty text', '', []],
    ['a known code then an unknown one', ':mutlu: :yok:', ['e:mutlu', 't: :yok:']],
    ['codes in any case, aliases, Turkish letters', ':VIRAK: :virak: :vırak:', ['e:virak', 't: ', 'e:virak', 't: ', 'e:virak']],
    ['adjacent codes', ':mutlu::gulme:', ['e:mutlu', 'e:gulme']],
    ['a code inside a word', 'ok:ok:ok', ['t:ok', 'e:ok', 't:ok']],
    ['the closing colon of an unknown code opens the next', ':yok:mutlu:', ['t::yok', 'e:mutlu']],
    ['lone and double colons', 'saat 10:30 :: :', ['t:saat 10:30 :: :']],
    ['a code longer than 24 characters', `:${'a'.repeat(25)}:`, [`t::${'a'.repeat(25)}:`]],
    ['characters outside the code alphabet', ':mut-lu: :mutlu2:', ['t::mut-lu: :mutlu2:']],
    ['markup stays text', '<b>kalın</b> :mutlu: <img src=x onerror="alert(1)">', [
      't:<b>kalın</b> ',
      'e:mutlu',
      't: <img src=x onerror="alert(1)">',
    ]],
    ['line breaks are kept', 'bir\n:ok:\niki', ['t:bir\n', 'e:ok', 't:\niki']],
  ])('%s', (_name, text, expected) => {
    expect(shown(text)).toEqual(expected);
  });

  it('never turns text into elements', () => {
    const { container } = render(<MessageText text={'<script>x()</script><b>b</b>&amp;'} />);
    expect(container.querySelector('script, b')).toBeNull();
    expect(container.textContent).toBe('<script>x()</script><b>b</b>&amp;');
  });

  it('names each picture by its shortcode and points it at the shared symbol', () => {
    const { getByRole } = render(<MessageText text="bak :vırak:" />);
    const picture = getByRole('img', { name: ':vırak:' });
    expect(picture).toHaveClass('tavlora-emoji');
    expect(picture).toHaveAttribute('viewBox', '0 0 64 64');
    expect(picture.querySelector('title')?.textContent).toBe(':vırak:');
    expect(picture.querySelector('use')?.getAttribute('href')).toBe('#pe-virak');
  });
});

describe('emoji-only messages', () => {
  const codes = (n: number) => Array.from({ length: n }, () => ':mutlu:').join(' ');

  it.each([
    // text, emoji counted (null: something else is there), enlarged
    ['three shortcodes with blanks', ':mutlu: :gulme: :ok:', 3, true],
    ['ten shortcodes', codes(10), 10, true],
    ['eleven shortcodes', codes(11), 11, false],
    ['one character', '👍', 1, true],
    ['a thumbs-up and a word', '👍 tamam', null, false],
    ['a family joined by zero-width joiners', '👨\u200D👩\u200D👧', 1, true],
    ['the same family without joiners', '👨👩👧', 3, true],
    ['an exhaling face sequence', '😮\u200D💨', 1, true],
    ['a heart with its presentation selector', '❤️', 1, true],
    ['a skin-tone modifier', '👍🏽', 1, true],
    ['pictures and characters mixed, line breaks', ':ask:\n❤️  🔥', 3, true],
    ['a digit (an emoji code point, not a pictograph)', '1', null, false],
    ['a skin-tone modifier alone', '🏽', null, false],
    ['a lone zero-width joiner', '\u200D', null, false],
    ['a joiner between pictures and nothing after', '👍\u200D', null, false],
    ['letters around a picture', 'a👍b', null, false],
    ['an unknown shortcode', ':yok:', null, false],
    ['blanks only', '  \n ', 0, false],
    ['empty', '', 0, false],
  ])('%s', (_name, text, count, enlarged) => {
    const pieces = parseMessageText(text);
    expect(emojiOnlyCount(pieces)).toBe(count);
    expect(isEmojiOnly(pieces)).toBe(enlarged);
  });

  it('marks the enlarged message element', () => {
    const { container, rerender } = render(<MessageText text=":mutlu: :ok:" />);
    expect(container.querySelector('.mesaj-icerik')).toHaveAttribute('data-buyuk-emoji', '');
    rerender(<MessageText text=":mutlu: tamam" />);
    expect(container.querySelector('.mesaj-icerik')).not.toHaveAttribute('data-buyuk-emoji');
  });

  describe('without a grapheme segmenter', () => {
    const original = Intl.Segmenter;
    afterEach(() => {
      (Intl as { Segmenter?: unknown }).Segmenter = original;
    });

    it('judges pictures alone but no text', () => {
      (Intl as { Segmenter?: unknown }).Segmenter = undefined;
      expect(isEmojiOnly(parseMessageText(':mutlu: :ok:'))).toBe(true);
      expect(isEmojiOnly(parseMessageText('👍'))).toBe(false);
      expect(isEmojiOnly(parseMessageText(':mutlu: 👍'))).toBe(false);
    });
  });
});


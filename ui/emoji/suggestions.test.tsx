import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useRef, useState } from 'react';
import { sonEmojiler } from '../prefs';
import { itemText, MAX_SUGGESTIONS, suggestEmoji } from './search';
import { useShortcodeSuggestions } from './useShortcodeSuggestions';

const texts = (query: string) => suggestEmoji(query).map((s) => itemText(s.item));

describe('suggestions for a query', () => {
  it('offers mascots by code or alias prefix before standard items by word prefix', () => {
    expect(texts('mu')[0]).toBe(':mutlu:');
    const gul = texts('gul');
    expect(gul[0]).toBe(':gulme:');
    expect(gul.slice(1, 3)).toEqual(['😀', '😃']);
    expect(texts('VIR')[0]).toBe(':vırak:');
    expect(texts('vır')[0]).toBe(':vırak:');
  });

  it('folds Turkish letters on both sides', () => {
    expect(texts('gül')).toEqual(texts('gul'));
    expect(texts('kalp')).toContain('❤️');
    expect(texts('KALP')).toEqual(texts('kalp'));
  });

  it('inserts shortcodes and characters followed by one blank and labels by two words', () => {
    const [mascot] = suggestEmoji('mutl');
    expect(mascot?.insert).toBe(':mutlu: ');
    const thumbs = suggestEmoji('beğen').find((s) => itemText(s.item) === '👍');
    expect(thumbs?.insert).toBe('👍 ');
    expect(thumbs?.label).toBe('beğen evet');
  });

  it('stops at eight and offers nothing for an unknown query', () => {
    expect(suggestEmoji('a')).toHaveLength(MAX_SUGGESTIONS);
    expect(suggestEmoji('zzzqx')).toEqual([]);
    expect(suggestEmoji('')).toEqual([]);
  });
});

const onSend = vi.fn();

/** A minimal message input wired the way the composer wires it. */
function Composer({ initial = '', maxLength }: { initial?: string; maxLength?: number }) {
  const input = useRef<HTMLTextAreaElement>(null);
  const [text, setText] = useState(initial);
  const suggestions = useShortcodeSuggestions(input);
  return (
    <div onKeyDown={(e) => e.key === 'Enter' && onSend()}>
      {suggestions.list}
      <textarea
        ref={input}
        aria-label="mesaj"
        value={text}
        maxLength={maxLength}
        onChange={(e) => {
          setText(e.target.value);
          suggestions.update();
        }}
        onSelect={() => suggestions.update()}
        onKeyDown={(e) => {
          if (suggestions.key(e)) return;
        }}
        onBlur={() => suggestions.close()}
      />
      <button type="button">dışarı</button>
    </div>
  );
}

function setup(props: { initial?: string; maxLength?: number } = {}) {
  const user = userEvent.setup();
  render(<Composer {...props} />);
  const box = screen.getByRole('textbox', { name: 'mesaj' }) as HTMLTextAreaElement;
  return { user, box };
}

const list = () => screen.queryByRole('listbox', { name: 'Emoji önerileri' });
const options = () => within(list()!).getAllByRole('option');
const selected = () => options().find((o) => o.getAttribute('aria-selected') === 'true')?.getAttribute('data-emoji');

afterEach(() => {
  onSend.mockReset();
});

describe('the suggestion list on the message input', () => {
  it.each([
    ['a word, a blank and :mu', 'selam :mu', ':mutlu:'],
    ['a colon at the start', ':gul', ':gulme:'],
    ['after a line break', 'bak\n:ok', ':ok:'],
  ])('opens for %s with the first entry selected', async (_name, typed, first) => {
    const { user, box } = setup();
    await user.type(box, typed);
    expect(list()).not.toBeNull();
    expect(options()[0]).toHaveAttribute('data-emoji', first);
    expect(selected()).toBe(first);
  });

  it.each([
    ['a letter right before the colon', 'selam:mu'],
    ['a colon with one letter', 'selam :m'],
    ['a closed shortcode', ':mutlu:'],
    ['a query nothing matches', ':zzqx'],
  ])('stays closed for %s', async (_name, typed) => {
    const { user, box } = setup();
    await user.type(box, typed);
    expect(list()).toBeNull();
  });

  it('moves the selection with wrap-around and keeps it while the query is unchanged', async () => {
    const { user, box } = setup();
    await user.type(box, ':ka');
    const all = options().map((o) => o.getAttribute('data-emoji'));
    expect(all.length).toBeGreaterThan(2);
    await user.keyboard('{ArrowUp}');
    expect(selected()).toBe(all[all.length - 1]);
    await user.keyboard('{ArrowDown}{ArrowDown}');
    expect(selected()).toBe(all[1]);
    // A caret report with the same query changes nothing.
    fireEvent.select(box);
    expect(selected()).toBe(all[1]);
    // A longer query is a new list.
    await user.type(box, 'l');
    expect(selected()).toBe(options()[0]?.getAttribute('data-emoji'));
  });

  it.each(['{Enter}', '{Tab}'])('%s inserts the selected entry, records it and is not passed on', async (key) => {
    const { user, box } = setup();
    await user.type(box, 'selam :mu');
    await user.keyboard(key);
    expect(box.value).toBe('selam :mutlu: ');
    expect(box.selectionStart).toBe(14);
    expect(list()).toBeNull();
    expect(onSend).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(box);
    expect(sonEmojiler()).toEqual([':mutlu:']);
  });

  it('inserts a standard character after moving to it', async () => {
    const { user, box } = setup();
    await user.type(box, 'çok :gul');
    await user.keyboard('{ArrowDown}{Enter}');
    expect(box.value).toBe('çok 😀 ');
    expect(sonEmojiler()).toEqual(['😀']);
  });

  it('replaces only the shortcode when text follows the caret', async () => {
    const { user, box } = setup({ initial: ' sonra' });
    box.focus();
    box.setSelectionRange(0, 0);
    await user.keyboard(':ok');
    await user.keyboard('{Enter}');
    expect(box.value).toBe(':ok:  sonra');
  });

  it('Escape closes the list and is consumed; further keys pass', async () => {
    const { user, box } = setup();
    await user.type(box, ':mu');
    await user.keyboard('{Escape}');
    expect(list()).toBeNull();
    await user.keyboard('{Enter}');
    expect(onSend).toHaveBeenCalledTimes(1);
    expect(box.value).toBe(':mu\n');
  });

  it('a mouse press inserts the entry without taking the focus', async () => {
    const { user, box } = setup();
    await user.type(box, 'hey :gul');
    const second = options()[1]!;
    const label = second.getAttribute('data-emoji');
    await user.click(second);
    expect(box.value).toBe(`hey ${label} `);
    expect(document.activeElement).toBe(box);
    expect(list()).toBeNull();
  });

  it('closes when the input loses the focus or the selection is not empty', async () => {
    const { user, box } = setup();
    await user.type(box, ':mu');
    await user.click(screen.getByRole('button', { name: 'dışarı' }));
    expect(list()).toBeNull();
    await user.click(box);
    await user.keyboard('{End}');
    fireEvent.select(box);
    expect(list()).not.toBeNull();
    box.setSelectionRange(0, 3);
    fireEvent.select(box);
    expect(list()).toBeNull();
  });

  it('drops an insertion past the length limit and records nothing', async () => {
    const { user, box } = setup({ maxLength: 5 });
    await user.type(box, ':mu');
    await user.keyboard('{Enter}');
    expect(box.value).toBe(':mu');
    expect(list()).toBeNull();
    expect(sonEmojiler()).toEqual([]);
  });

  it('still inserts when storage throws', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    const { user, box } = setup();
    await user.type(box, ':ok');
    await user.keyboard('{Enter}');
    expect(box.value).toBe(':ok: ');
  });
});

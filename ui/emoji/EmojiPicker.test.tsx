import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useRef, useState } from 'react';
import { prefKeys, sonEmojiler } from '../prefs';
import { EmojiPicker } from './EmojiPicker';
import { MASCOTS } from './mascots';
import { STANDARD_GROUPS } from './standard';

const onOuterKey = vi.fn();

function MessageBox({ initial = '', maxLength, disabled = false }: { initial?: string; maxLength?: number; disabled?: boolean }) {
  const input = useRef<HTMLTextAreaElement>(null);
  const [text, setText] = useState(initial);
  return (
    // Stands for a panel or dialog around the message box that also listens for Escape.
    <div onKeyDown={(e) => onOuterKey(e.key)}>
      <textarea
        ref={input}
        aria-label="mesaj"
        value={text}
        maxLength={maxLength}
        disabled={disabled}
        onChange={(e) => setText(e.target.value)}
      />
      <EmojiPicker input={input} disabled={disabled} />
      <button type="button">başka</button>
    </div>
  );
}

function setup(props: { initial?: string; maxLength?: number; disabled?: boolean } = {}) {
  const user = userEvent.setup();
  const view = render(<MessageBox {...props} />);
  const box = screen.getByRole('textbox', { name: 'mesaj' }) as HTMLTextAreaElement;
  const button = screen.getByRole('button', { name: 'Emoji ekle' });
  return { user, box, button, view };
}

const picker = () => screen.queryByRole('dialog', { name: 'Emoji ekle' });
const searchBox = () => screen.getByRole('searchbox', { name: 'Emoji ara' });
const sectionTitles = () =>
  Array.from(picker()!.querySelectorAll('.emoji-bolum')).map((s) => s.querySelector('h3')?.textContent ?? null);
const itemsOf = (sectionId: string) =>
  Array.from(picker()!.querySelectorAll(`[data-bolum="${sectionId}"] [data-emoji]`)).map((b) =>
    b.getAttribute('data-emoji'),
  );
const allItems = () => Array.from(picker()!.querySelectorAll('[data-emoji]')).map((b) => b.getAttribute('data-emoji'));
const item = (text: string) => picker()!.querySelector(`[data-emoji="${text}"]`) as HTMLElement;

describe('opening and closing', () => {
  it('toggles from its button, focuses the search and marks the button as opening a dialog', async () => {
    const { user, button } = setup();
    expect(button).toHaveAttribute('aria-haspopup', 'dialog');
    expect(button).toHaveAttribute('title', 'Emoji ekle');
    await user.click(button);
    expect(picker()).not.toBeNull();
    expect(button).toHaveAttribute('aria-expanded', 'true');
    expect(document.activeElement).toBe(searchBox());
    await user.click(button);
    expect(picker()).toBeNull();
  });

  it('closes on a press outside, clearing the search', async () => {
    const { user, button } = setup();
    await user.click(button);
    await user.type(searchBox(), 'kalp');
    await user.click(searchBox());
    expect(picker()).not.toBeNull();
    await user.click(screen.getByRole('button', { name: 'başka' }));
    expect(picker()).toBeNull();
    await user.click(button);
    expect(searchBox()).toHaveValue('');
  });

  it('Escape closes only the picker and gives the focus back to the button', async () => {
    const { user, button } = setup();
    await user.click(button);
    await user.keyboard('{Escape}');
    expect(picker()).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(onOuterKey).not.toHaveBeenCalledWith('Escape');
    onOuterKey.mockReset();
  });

  it('Tab past its last control or Shift+Tab before its first goes back to the button, the picker staying open', async () => {
    const { user, button } = setup();
    await user.click(button);
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(button);
    expect(picker()).not.toBeNull();
    const items = picker()!.querySelectorAll<HTMLElement>('[data-emoji]');
    items[items.length - 1]!.focus();
    await user.tab();
    expect(document.activeElement).toBe(button);
    expect(picker()).not.toBeNull();
    // Between the ends Tab moves on inside the picker.
    searchBox().focus();
    await user.tab();
    expect(picker()!.contains(document.activeElement)).toBe(true);
  });

  it('is disabled with the message input', () => {
    const { button } = setup({ disabled: true });
    expect(button).toBeDisabled();
  });
});

describe('sections and tabs', () => {
  it('lists the mascots then the seven groups, with a tab each and no recent section at first', async () => {
    const { user, button } = setup();
    await user.click(button);
    expect(sectionTitles()).toEqual([
      'Tavlora', 'Yüzler', 'Eller', 'Kalpler', 'Doğa', 'Yiyecek ve içecek', 'Oyun ve eşya', 'Simgeler',
    ]);
    expect(itemsOf('tavlora')).toEqual(MASCOTS.map((m) => `:${m.kod}:`));
    expect(itemsOf('kalpler')).toEqual(STANDARD_GROUPS[2]!.items.map((e) => e.char));
    const tabs = picker()!.querySelectorAll('[data-bolum-sekmesi]');
    expect(Array.from(tabs).map((t) => t.getAttribute('title'))).toEqual(sectionTitles());
    expect(tabs[0]!.querySelector('svg[data-tavlora="tavlora"]')).not.toBeNull();
    expect(tabs[1]!.textContent).toBe('😀');
  });

  it('scrolls a section to the top of the list from its tab', async () => {
    const { user, button } = setup();
    await user.click(button);
    const offsets: Record<string, number> = { tavlora: 0, yuzler: 120, kalpler: 860, simgeler: 1900 };
    for (const [id, top] of Object.entries(offsets)) {
      Object.defineProperty(picker()!.querySelector(`[data-bolum="${id}"]`)!, 'offsetTop', { value: top });
    }
    const list = picker()!.querySelector('.emoji-liste') as HTMLElement;
    await user.click(screen.getByRole('button', { name: 'Kalpler' }));
    expect(list.scrollTop).toBe(860);
    await user.click(screen.getByRole('button', { name: 'Simgeler' }));
    expect(list.scrollTop).toBe(1900);
    await user.click(screen.getByRole('button', { name: 'Tavlora' }));
    expect(list.scrollTop).toBe(0);
  });

  it('shows recently used emoji first, as stored, without a tab', async () => {
    window.localStorage.setItem(prefKeys.sonEmojiler, JSON.stringify([':ok:', '🔥', ':yok:', 7]));
    const { user, button } = setup();
    await user.click(button);
    expect(sectionTitles()[0]).toBe('Son kullanılanlar');
    expect(itemsOf('son')).toEqual([':ok:', '🔥', ':yok:']);
    const recent = picker()!.querySelector('[data-bolum="son"]')!;
    expect(recent.querySelector('[data-emoji=":ok:"] svg[data-tavlora="ok"]')).not.toBeNull();
    expect(recent.querySelector('[data-emoji=":yok:"]')?.textContent).toBe(':yok:');
    expect(picker()!.querySelector('[data-bolum-sekmesi="son"]')).toBeNull();
  });
});

describe('search', () => {
  it('lists only standard items for kalp: the hearts and the smiling face with hearts', async () => {
    const { user, button } = setup();
    await user.click(button);
    await user.type(searchBox(), 'kalp');
    const found = allItems();
    expect(found.some((t) => t?.startsWith(':'))).toBe(false);
    for (const heart of ['❤️', '🧡', '💔', '❤️\u200D🔥', '🥰']) expect(found).toContain(heart);
    expect(sectionTitles()).toEqual([null]);
    expect(picker()!.querySelector('[data-bolum-sekmesi]')).toBeNull();
  });

  it.each([
    ['mascots first, by code or alias, folded', 'VIR', [':vırak:']],
    ['anywhere in a code', 'lu', [':mutlu:', ':nilufer:']],
    ['anywhere across words of the search text', 'thumbs up', ['👍']],
    ['Turkish letters folded', 'GOZYASI', ['😂', '😢']],
  ])('matches %s', async (_name, text, expected) => {
    const { user, button } = setup();
    await user.click(button);
    await user.type(searchBox(), text);
    expect(allItems().slice(0, expected.length)).toEqual(expected);
  });

  it('blanks alone match every item; no match shows the empty text', async () => {
    const { user, button } = setup();
    await user.click(button);
    await user.type(searchBox(), '  ');
    expect(allItems()).toHaveLength(MASCOTS.length + 236);
    await user.clear(searchBox());
    await user.type(searchBox(), 'qqxz');
    expect(allItems()).toEqual([]);
    expect(within(picker()!).getByText('Emoji bulunamadı')).toBeInTheDocument();
  });

  it('Enter inserts the first result; with Shift the picker stays open', async () => {
    const { user, button, box } = setup();
    await user.click(button);
    await user.type(searchBox(), 'kahve');
    await user.keyboard('{Shift>}{Enter}{/Shift}');
    expect(box.value).toBe('☕');
    expect(picker()).not.toBeNull();
    await user.click(searchBox());
    await user.keyboard('{Enter}');
    expect(box.value).toBe('☕☕');
    expect(picker()).toBeNull();
  });
});

describe('picking', () => {
  it('inserts a mascot as its shortcode and a blank at the selection, records it and closes', async () => {
    const { user, button, box } = setup({ initial: 'önce sonra' });
    box.setSelectionRange(5, 5);
    await user.click(button);
    await user.click(item(':mutlu:'));
    expect(box.value).toBe('önce :mutlu: sonra');
    expect(box.selectionStart).toBe(13);
    expect(document.activeElement).toBe(box);
    expect(picker()).toBeNull();
    expect(sonEmojiler()).toEqual([':mutlu:']);
  });

  it('inserts a character alone; Shift keeps the picker open; repeats stay one entry at the front', async () => {
    const { user, button, box } = setup();
    await user.click(button);
    await user.keyboard('{Shift>}');
    await user.click(item('🔥'));
    await user.click(item(':ok:'));
    await user.click(item('🔥'));
    await user.keyboard('{/Shift}');
    expect(box.value).toBe('🔥:ok: 🔥');
    expect(picker()).not.toBeNull();
    expect(sonEmojiler()).toEqual(['🔥', ':ok:']);
  });

  it('keeps sixteen recent emoji: a seventeenth pushes out the oldest', async () => {
    const sixteen = STANDARD_GROUPS[0]!.items.slice(0, 16).map((e) => e.char);
    window.localStorage.setItem(prefKeys.sonEmojiler, JSON.stringify(sixteen));
    const { user, button } = setup();
    await user.click(button);
    await user.click(item(':ask:'));
    const expected = [':ask:', ...sixteen.slice(0, 15)];
    expect(sonEmojiler()).toEqual(expected);
    await user.click(button);
    expect(itemsOf('son')).toEqual(expected);
  });

  it('drops an insertion past the length limit but still closes', async () => {
    const { user, button, box } = setup({ initial: '1234', maxLength: 6 });
    await user.click(button);
    await user.click(item(':mutlu:'));
    expect(box.value).toBe('1234');
    expect(picker()).toBeNull();
    expect(sonEmojiler()).toEqual([]);
  });

  it('works with storage that throws: no recent section, insertion still happens', async () => {
    window.localStorage.setItem(prefKeys.sonEmojiler, JSON.stringify(['🔥']));
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const { user, button, box } = setup();
    await user.click(button);
    expect(picker()!.querySelector('[data-bolum="son"]')).toBeNull();
    await user.click(item('👍'));
    expect(box.value).toBe('👍');
    await user.click(button);
    expect(picker()!.querySelector('[data-bolum="son"]')).toBeNull();
  });

  it('a mascot item shows its picture with its shortcode as tooltip', async () => {
    const { user, button } = setup();
    await user.click(button);
    const gg = item(':gg:');
    expect(gg).toHaveAttribute('title', ':gg:');
    expect(within(gg).getByRole('img', { name: ':gg:' })).toHaveStyle({ width: '30px' });
    fireEvent.pointerDown(gg);
    expect(picker()).not.toBeNull();
  });
});

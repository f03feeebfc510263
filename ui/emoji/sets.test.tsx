import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { en } from '../texts/en';
import { tr } from '../texts/tr';
import { foldForSearch, lowerTurkish } from './fold';
import { MascotDefinitions, MascotEmoji } from './MascotArt';
import { emojiOnlyCount, parseMessageText } from './message';
import { MASCOTS, findMascot, mascotOfShortcode } from './mascots';
import { STANDARD_GROUPS } from './standard';

const allStandard = STANDARD_GROUPS.flatMap((g) => g.items);

describe('standard emoji table', () => {
  it('has the seven groups in order with their sizes, 236 items', () => {
    expect(STANDARD_GROUPS.map((g) => [g.id, g.title, g.items.length])).toEqual([
      ['yuzler', 'emojiYuzler', 83],
      ['jestler', 'emojiJestler', 30],
      ['kalpler', 'emojiKalpler', 18],
      ['doga', 'emojiDoga', 28],
      ['yiyecek', 'emojiYiyecek', 20],
      ['oyun', 'emojiOyun', 33],
      ['simgeler', 'emojiSimgeler', 24],
    ]);
    expect(allStandard).toHaveLength(236);
  });

  it('holds every item once, each a single emoji cluster', () => {
    const segmenter = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
    const chars = allStandard.map((e) => e.char);
    expect(new Set(chars).size).toBe(chars.length);
    const notOne = chars.filter(
      (c) => Array.from(segmenter.segment(c)).length !== 1 || emojiOnlyCount(parseMessageText(c)) !== 1,
    );
    expect(notOne).toEqual([]);
  });

  it('keeps the joined sequences whole', () => {
    const chars = allStandard.map((e) => e.char);
    expect(chars).toContain('😮\u200D💨');
    expect(chars).toContain('❤️\u200D🔥');
  });

  it('gives every item a search text of at least two words', () => {
    expect(allStandard.filter((e) => e.search.trim().split(/\s+/).length < 2).map((e) => e.char)).toEqual([]);
  });

  it.each([
    ['😀', 'gülen mutlu grinning smile happy'],
    ['😂', 'gözyaşı gülme joy lol'],
    ['👍', 'beğen evet like thumbs up'],
    ['❤️', 'kırmızı kalp red heart love'],
    ['☕', 'kahve çay coffee tea'],
    ['✅', 'onay tik check yes'],
  ])('search text of %s', (char, search) => {
    expect(allStandard.find((e) => e.char === char)?.search).toBe(search);
  });

  it('finds the frog under the mascot word in both languages', () => {
    const frog = allStandard.find((e) => e.char === '🐸');
    const words = foldForSearch(frog?.search ?? '').split(' ');
    expect(words).toContain(foldForSearch(tr.emojiTavlora));
    expect(words).toContain(foldForSearch(en.emojiTavlora));
  });
});

describe('mascot set and lookup', () => {
  it('has sixteen mascots with ASCII names in the fixed order', () => {
    expect(MASCOTS.map((m) => m.kod)).toEqual([
      'tavlora', 'vırak', 'mutlu', 'gulme', 'aglama', 'sinirli', 'ask', 'saskin',
      'dusunen', 'uyuyan', 'havali', 'gg', 'ok', 'hayir', 'selam', 'nilufer',
    ]);
    expect(MASCOTS.every((m) => /^[a-z]+$/.test(m.ad))).toBe(true);
  });

  it.each([
    ['mutlu', 'mutlu'],
    ['MUTLU', 'mutlu'],
    ['vırak', 'virak'],
    ['VIRAK', 'virak'],
    ['virak', 'virak'],
    ['Virak', 'virak'],
    ['VİRAK', 'virak'],
    ['yok', undefined],
    ['', undefined],
  ])('%j finds %j', (code, ad) => {
    expect(findMascot(code)?.ad).toBe(ad);
  });

  it.each([
    [':ok:', 'ok'],
    [':virak:', 'virak'],
    ['ok', undefined],
    [':ok: ', undefined],
    ['👍', undefined],
  ])('stored recent text %j names %j', (text, ad) => {
    expect(mascotOfShortcode(text)?.ad).toBe(ad);
  });
});

describe('Turkish folding', () => {
  it.each([
    ['IŞIK', 'ışık', 'isik'],
    ['İstanbul', 'istanbul', 'istanbul'],
    ['ÇĞÖŞÜ çğöşü', 'çğöşü çğöşü', 'cgosu cgosu'],
    ['Gülen Mutlu', 'gülen mutlu', 'gulen mutlu'],
  ])('%j lowers to %j and folds to %j', (text, lower, folded) => {
    expect(lowerTurkish(text)).toBe(lower);
    expect(foldForSearch(text)).toBe(folded);
  });
});

describe('mascot pictures', () => {
  it('defines the clip path, a mask and a symbol per mascot in a hidden surface', () => {
    const { container } = render(<MascotDefinitions />);
    const surface = container.querySelector('svg.tavlora-tanimlari');
    expect(surface).toHaveAttribute('aria-hidden', 'true');
    expect(surface).toHaveAttribute('width', '0');
    expect(surface).toHaveAttribute('height', '0');
    expect(container.querySelectorAll('clipPath#pe-kirp')).toHaveLength(1);
    for (const { ad } of MASCOTS) {
      const symbol = container.querySelector(`symbol#pe-${ad}`);
      expect(symbol, ad).toHaveAttribute('viewBox', '0 0 64 64');
      expect(symbol?.querySelector('rect')?.getAttribute('mask')).toBe(`url(#pe-m-${ad})`);
      const mask = container.querySelector(`mask#pe-m-${ad}`);
      expect(mask?.querySelector('[clip-path="url(#pe-kirp)"]'), ad).not.toBeNull();
      // The head alone would be a face without eyes.
      expect(mask?.children[1]?.childElementCount, ad).toBeGreaterThan(0);
    }
    const drawings = MASCOTS.map(({ ad }) =>
      [`mask#pe-m-${ad}`, `symbol#pe-${ad}`].map((s) => container.querySelector(s)?.innerHTML).join(''),
    );
    expect(new Set(drawings).size).toBe(MASCOTS.length);
  });

  it('sizes a picture in px when asked, otherwise leaves it to the text', () => {
    const ok = findMascot('ok')!;
    const { container, rerender } = render(<MascotEmoji mascot={ok} size={30} />);
    const svg = () => container.querySelector('svg.tavlora-emoji') as SVGElement;
    expect(svg().style.width).toBe('30px');
    expect(svg()).toHaveAttribute('data-tavlora', 'ok');
    expect(svg()).toHaveAttribute('aria-label', ':ok:');
    rerender(<MascotEmoji mascot={ok} />);
    expect(svg().style.width).toBe('');
    expect(svg()).not.toHaveAttribute('width');
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Language } from './index';
import { applyDocumentLanguage, formatCalendarDay, formatMoment, formatMomentText, upperCased } from './locale';

// Local wall-clock moments, so the table reads the same in every time zone.
const EVENING = new Date(2026, 11, 15, 21, 59, 8);
const AFTER_MIDNIGHT = new Date(2026, 0, 2, 0, 5, 59);
const NOON = new Date(2026, 5, 1, 12, 0, 0);

afterEach(() => {
  document.documentElement.lang = 'tr';
});

describe('document language and the capitals of the stylesheet', () => {
  // The stylesheet's capitals follow the document language: the words below are headings that
  // the stylesheet writes in capitals, cased as the browser cases them for that language.
  it.each<[Language, string, string]>([
    ['en', 'Message density', 'MESSAGE DENSITY'],
    ['en', 'Direct messages', 'DIRECT MESSAGES'],
    ['en', 'Online — 1', 'ONLINE — 1'],
    ['tr', 'Hareketi azalt', 'HAREKETİ AZALT'],
    ['tr', 'Çevrimiçi — 1', 'ÇEVRİMİÇİ — 1'],
  ])('%s: "%s" is shown as "%s"', (language, text, shown) => {
    applyDocumentLanguage(document, language);
    expect(document.documentElement.lang).toBe(language);
    expect(text.toLocaleUpperCase(document.documentElement.lang)).toBe(shown);
  });

  it.each<[string | null, Language]>([
    ['en', 'en'],
    ['tr', 'tr'],
    ['EN', 'tr'],
    ['de', 'tr'],
    [null, 'tr'],
  ])('the stored language %j marks the document "%s" at start', async (stored, language) => {
    document.documentElement.lang = stored === 'en' ? 'tr' : 'en';
    if (stored !== null) window.localStorage.setItem('pelmaris-dil', stored);
    vi.resetModules();
    const fresh = await import('./locale');
    fresh.applyDocumentLanguage();
    expect(document.documentElement.lang).toBe(language);
  });
});

describe('capitals the markup writes', () => {
  it.each<[string, string, string]>([
    ['Kitaplar', 'KİTAPLAR', 'KITAPLAR'],
    ['ılık şiir', 'ILIK ŞİİR', 'ILIK ŞIIR'],
    ['Straße', 'STRASSE', 'STRASSE'],
  ])('"%s" is "%s" in Turkish and "%s" in English', (text, turkish, english) => {
    expect(upperCased(text, 'tr')).toBe(turkish);
    expect(upperCased(text, 'en')).toBe(english);
  });
});

describe('dates and times in the chosen language', () => {
  it.each<[string, number | Date, string, string]>([
    ['an evening', EVENING, '15.12.2026 21:59', '15/12/2026, 21:59'],
    ['just after midnight', AFTER_MIDNIGHT, '02.01.2026 00:05', '02/01/2026, 00:05'],
    ['noon, given in milliseconds', NOON.getTime(), '01.06.2026 12:00', '01/06/2026, 12:00'],
    ['not a time', Number.NaN, '', ''],
  ])('%s', (_name, at, turkish, english) => {
    expect(formatMoment(at, 'tr')).toBe(turkish);
    expect(formatMoment(at, 'en')).toBe(english);
  });

  it.each<[string, string, string]>([
    [EVENING.toISOString(), '15.12.2026 21:59', '15/12/2026, 21:59'],
    ['', '', ''],
    ['   ', '', ''],
    ['dün', '', ''],
    ['2026-13-45T99:00:00Z', '', ''],
  ])('the time text %j', (at, turkish, english) => {
    expect(formatMomentText(at, 'tr')).toBe(turkish);
    expect(formatMomentText(at, 'en')).toBe(english);
  });

  // A calendar day from the core is a day, not a moment: no time zone may move it.
  it.each<[string, string, string]>([
    ['2026-12-15', '15.12.2026', '15/12/2026'],
    ['2024-02-29', '29.02.2024', '29/02/2024'],
    ['2025-02-29', '2025-02-29', '2025-02-29'],
    ['2026-13-01', '2026-13-01', '2026-13-01'],
    ['0050-01-01', '0050-01-01', '0050-01-01'],
    ['15.12.2026', '15.12.2026', '15.12.2026'],
    ['', '', ''],
  ])('the day %j', (day, turkish, english) => {
    expect(formatCalendarDay(day, 'tr')).toBe(turkish);
    expect(formatCalendarDay(day, 'en')).toBe(english);
  });

  it('uses the stored language when none is named', async () => {
    window.localStorage.setItem('pelmaris-dil', 'en');
    vi.resetModules();
    const fresh = await import('./locale');
    expect(fresh.formatMoment(EVENING)).toBe('15/12/2026, 21:59');
    expect(fresh.formatCalendarDay('2026-12-15')).toBe('15/12/2026');
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import * as prefs from './prefs';
import { prefKeys } from './prefs';

const store = (key: string, value: string) => window.localStorage.setItem(key, value);
const stored = (key: string) => window.localStorage.getItem(key);

describe('stored text to value', () => {
  it.each([
    // reader, key, stored text (null = missing), value read
    ['efektler', prefKeys.efektler, null, true],
    ['efektler', prefKeys.efektler, 'false', true],
    ['efektler', prefKeys.efektler, '0', false],
    ['efektler', prefKeys.efektler, '1', true],
    ['gurultuEngelleme', prefKeys.gurultu, '0', false],
    ['bildirim', prefKeys.bildirim, '0', false],
    ['bildirimIcerik', prefKeys.bildirimIcerik, '', true],
    ['cikisDuzeyi', prefKeys.duzey, null, 100],
    ['cikisDuzeyi', prefKeys.duzey, '150', 100],
    ['cikisDuzeyi', prefKeys.duzey, '-5', 0],
    ['cikisDuzeyi', prefKeys.duzey, 'abc', 100],
    ['cikisDuzeyi', prefKeys.duzey, '', 0],
    ['cikisDuzeyi', prefKeys.duzey, '37.5', 37.5],
    ['cikisDuzeyi', prefKeys.duzey, 'Infinity', 100],
    ['efektDuzeyi', prefKeys.efektDuzeyi, null, 50],
    ['efektDuzeyi', prefKeys.efektDuzeyi, 'NaN', 50],
    ['yayinKalitesi', prefKeys.yayinKalitesi, null, '720p60'],
    ['yayinKalitesi', prefKeys.yayinKalitesi, '1080p30', '1080p30'],
    ['yayinKalitesi', prefKeys.yayinKalitesi, '1080P30', '720p60'],
    ['girisCihazi', prefKeys.giris, null, ''],
    ['cikisCihazi', prefKeys.cikis, 'abc123', 'abc123'],
    ['yerlesimHam', prefKeys.yerlesim, null, null],
    ['gorunumHam', prefKeys.gorunum, '{broken', '{broken'],
    ['ayarKategorisi', prefKeys.ayarKategorisi, 'ses', 'ses'],
  ] as const)('%s with %s = %j reads %j', (reader, key, text, value) => {
    if (text !== null) store(key, text);
    expect((prefs[reader] as () => unknown)()).toEqual(value);
  });

  it.each([
    ['missing', null, []],
    ['an object', '{"a":1}', []],
    ['broken JSON', '[1,', []],
    ['mixed entries', '["k1", 2, "k2", null, "k1"]', ['k1', 'k2']],
  ])('kapaliKategoriler holding %s', (_n, text, ids) => {
    if (text !== null) store(prefKeys.kapaliKategoriler, text);
    expect(prefs.kapaliKategoriler()).toEqual(new Set(ids));
  });

  it('sonEmojiler keeps the first 16 texts', () => {
    const twenty = Array.from({ length: 20 }, (_, i) => `e${i}`);
    store(prefKeys.sonEmojiler, JSON.stringify([1, ...twenty.slice(0, 5), 2, ...twenty.slice(5)]));
    expect(prefs.sonEmojiler()).toEqual(twenty.slice(0, 16));
  });
});

describe('writers', () => {
  it('rounds volumes to whole numbers', () => {
    prefs.efektDuzeyiYaz(33.6);
    prefs.cikisDuzeyiYaz(12.4);
    expect(stored(prefKeys.efektDuzeyi)).toBe('34');
    expect(stored(prefKeys.duzey)).toBe('12');
  });

  it('writes flags as 1 and 0', () => {
    prefs.bildirimYaz(false);
    prefs.bildirimIcerikYaz(true);
    expect(stored(prefKeys.bildirim)).toBe('0');
    expect(stored(prefKeys.bildirimIcerik)).toBe('1');
    expect(prefs.bildirim()).toBe(false);
  });

  it('moves a recent emoji to the front without duplicating it, keeping 16', () => {
    store(prefKeys.sonEmojiler, JSON.stringify(Array.from({ length: 16 }, (_, i) => `e${i}`)));
    prefs.sonEmojiEkle('e5');
    expect(prefs.sonEmojiler().slice(0, 3)).toEqual(['e5', 'e0', 'e1']);
    expect(prefs.sonEmojiler()).toHaveLength(16);
    prefs.sonEmojiEkle('new');
    expect(prefs.sonEmojiler()[0]).toBe('new');
    expect(prefs.sonEmojiler()).not.toContain('e15');
  });

  it('stores the collapsed categories as a JSON array', () => {
    prefs.kapaliKategorilerYaz(new Set(['k1', 'k2']));
    expect(JSON.parse(stored(prefKeys.kapaliKategoriler) ?? '')).toEqual(['k1', 'k2']);
  });

  it('keeps every key under the pelmaris- prefix', () => {
    expect(Object.values(prefKeys).every((k) => k.startsWith('pelmaris-'))).toBe(true);
  });
});

describe('with storage unavailable', () => {
  afterEach(() => vi.restoreAllMocks());

  const readers = [
    ['girisCihazi', ''], ['cikisCihazi', ''], ['cikisDuzeyi', 100], ['efektler', true],
    ['efektDuzeyi', 50], ['yerlesimHam', null], ['ayarKategorisi', null], ['gorunumHam', null],
    ['kapaliKategoriler', new Set()], ['sonEmojiler', []], ['gurultuEngelleme', true],
    ['yayinKalitesi', '720p60'], ['bildirim', true], ['bildirimIcerik', true],
  ] as const;

  it('reads every default when storage methods throw', () => {
    store(prefKeys.efektler, '0');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    for (const [reader, value] of readers) {
      expect((prefs[reader] as () => unknown)(), reader).toEqual(value);
    }
  });

  it('reads defaults and drops writes when the storage object itself throws', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    for (const [reader, value] of readers) {
      expect((prefs[reader] as () => unknown)(), reader).toEqual(value);
    }
    expect(() => prefs.bildirimYaz(false)).not.toThrow();
    expect(() => prefs.sonEmojiEkle('x')).not.toThrow();
  });

  it('ignores a failing write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => prefs.efektlerYaz(false)).not.toThrow();
    vi.restoreAllMocks();
    expect(prefs.efektler()).toBe(true);
  });
});

// Local preferences: everything that belongs to this user on this machine and
// only concerns the interface, kept as text under "pelmaris-" keys. Missing or
// damaged values read as defaults; no accessor ever throws.
import { readStored, writeStored } from './storage';

export const prefKeys = {
  giris: 'pelmaris-giris-cihazi',
  cikis: 'pelmaris-cikis-cihazi',
  duzey: 'pelmaris-cikis-duzeyi',
  efektler: 'pelmaris-efektler',
  efektDuzeyi: 'pelmaris-efekt-duzeyi',
  yerlesim: 'pelmaris-yerlesim',
  ayarKategorisi: 'pelmaris-ayar-kategorisi',
  gorunum: 'pelmaris-gorunum',
  kapaliKategoriler: 'pelmaris-kapali-kategoriler',
  sonEmojiler: 'pelmaris-son-emojiler',
  gurultu: 'pelmaris-gurultu-engelleme',
  yayinKalitesi: 'pelmaris-yayin-kalitesi',
  bildirim: 'pelmaris-bildirim',
  bildirimIcerik: 'pelmaris-bildirim-icerik',
} as const;

export type YayinKalitesi = '720p60' | '1080p30';

const RECENT_EMOJI_LIMIT = 16;

/** On unless the stored text is exactly "0"; missing reads as on. */
function readFlag(key: string): boolean {
  return readStored(key) !== '0';
}

function writeFlag(key: string, on: boolean): void {
  writeStored(key, on ? '1' : '0');
}

/** A volume in percent: missing or not a finite number gives the default. */
function readPercent(key: string, fallback: number): number {
  const stored = readStored(key);
  if (stored === null) return fallback;
  const value = Number(stored);
  if (!Number.isFinite(value)) return fallback;
  return Math.min(100, Math.max(0, value));
}

function writePercent(key: string, value: number): void {
  writeStored(key, String(Math.round(value)));
}

/** The text entries of a stored JSON array; anything else reads as none. */
function readTextArray(key: string): string[] {
  try {
    const value: unknown = JSON.parse(readStored(key) ?? '[]');
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

export const girisCihazi = (): string => readStored(prefKeys.giris) ?? '';
export const girisCihaziYaz = (deviceId: string): void => writeStored(prefKeys.giris, deviceId);

export const cikisCihazi = (): string => readStored(prefKeys.cikis) ?? '';
export const cikisCihaziYaz = (deviceId: string): void => writeStored(prefKeys.cikis, deviceId);

export const cikisDuzeyi = (): number => readPercent(prefKeys.duzey, 100);
export const cikisDuzeyiYaz = (percent: number): void => writePercent(prefKeys.duzey, percent);

export const efektler = (): boolean => readFlag(prefKeys.efektler);
export const efektlerYaz = (on: boolean): void => writeFlag(prefKeys.efektler, on);

export const efektDuzeyi = (): number => readPercent(prefKeys.efektDuzeyi, 50);
export const efektDuzeyiYaz = (percent: number): void => writePercent(prefKeys.efektDuzeyi, percent);

export const yerlesimHam = (): string | null => readStored(prefKeys.yerlesim);
export const yerlesimYaz = (json: string): void => writeStored(prefKeys.yerlesim, json);

export const ayarKategorisi = (): string | null => readStored(prefKeys.ayarKategorisi);
export const ayarKategorisiYaz = (page: string): void => writeStored(prefKeys.ayarKategorisi, page);

export const gorunumHam = (): string | null => readStored(prefKeys.gorunum);
export const gorunumYaz = (json: string): void => writeStored(prefKeys.gorunum, json);

export const kapaliKategoriler = (): Set<string> => new Set(readTextArray(prefKeys.kapaliKategoriler));
export const kapaliKategorilerYaz = (ids: ReadonlySet<string>): void =>
  writeStored(prefKeys.kapaliKategoriler, JSON.stringify(Array.from(ids)));

export const sonEmojiler = (): string[] => readTextArray(prefKeys.sonEmojiler).slice(0, RECENT_EMOJI_LIMIT);
/** Puts an emoji first in the recent list, without duplicates, keeping 16. */
export const sonEmojiEkle = (emoji: string): void => {
  const list = [emoji, ...sonEmojiler().filter((e) => e !== emoji)].slice(0, RECENT_EMOJI_LIMIT);
  writeStored(prefKeys.sonEmojiler, JSON.stringify(list));
};

export const gurultuEngelleme = (): boolean => readFlag(prefKeys.gurultu);
export const gurultuEngellemeYaz = (on: boolean): void => writeFlag(prefKeys.gurultu, on);

export const yayinKalitesi = (): YayinKalitesi =>
  readStored(prefKeys.yayinKalitesi) === '1080p30' ? '1080p30' : '720p60';
export const yayinKalitesiYaz = (preset: YayinKalitesi): void => writeStored(prefKeys.yayinKalitesi, preset);

export const bildirim = (): boolean => readFlag(prefKeys.bildirim);
export const bildirimYaz = (on: boolean): void => writeFlag(prefKeys.bildirim, on);

export const bildirimIcerik = (): boolean => readFlag(prefKeys.bildirimIcerik);
export const bildirimIcerikYaz = (on: boolean): void => writeFlag(prefKeys.bildirimIcerik, on);

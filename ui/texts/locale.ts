// The chosen language's conventions beyond the text tables: the document language (which the
// stylesheet's capitals follow: "i" becomes "İ" only in Turkish) and how dates and times read.
// Every date or time the interface shows goes through here.
import { currentLanguage, type Language } from './index';

// The English texts are British ("colour"), so day before month and a 24-hour clock.
const LOCALES: Readonly<Record<Language, string>> = { tr: 'tr-TR', en: 'en-GB' };

const MOMENT: Intl.DateTimeFormatOptions = {
  day: '2-digit',
  month: '2-digit',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
};

const DAY: Intl.DateTimeFormatOptions = { day: '2-digit', month: '2-digit', year: 'numeric', timeZone: 'UTC' };

const formats = new Map<string, Intl.DateTimeFormat>();

function formatter(language: Language, kind: 'moment' | 'day'): Intl.DateTimeFormat {
  const key = `${language}:${kind}`;
  let format = formats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(LOCALES[language], kind === 'moment' ? MOMENT : DAY);
    formats.set(key, format);
  }
  return format;
}

/** Marks the page with the chosen language, so the stylesheet cases its text by that language. */
export function applyDocumentLanguage(doc: Document = document, language: Language = currentLanguage()): void {
  doc.documentElement.lang = language;
}

/** Text in capitals as the language writes them ("i" becomes "İ" only in Turkish), for the
 *  capitals the markup writes itself rather than the stylesheet. */
export function upperCased(text: string, language: Language = currentLanguage()): string {
  return text.toLocaleUpperCase(LOCALES[language]);
}

/** A moment (milliseconds or a Date) as local date and time: "15.12.2026 21:59" / "15/12/2026, 21:59". */
export function formatMoment(at: number | Date, language: Language = currentLanguage()): string {
  const date = typeof at === 'number' ? new Date(at) : at;
  return Number.isNaN(date.getTime()) ? '' : formatter(language, 'moment').format(date);
}

/** A moment written as text (RFC 3339), or "" when the text is not a time. */
export function formatMomentText(at: string, language: Language = currentLanguage()): string {
  return at.trim() === '' ? '' : formatMoment(new Date(at), language);
}

const CALENDAR_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

/**
 * A calendar day written "YYYY-MM-DD" in the chosen language's order. It names a day, not a
 * moment, so no time zone moves it; any other text is shown as it came.
 */
export function formatCalendarDay(day: string, language: Language = currentLanguage()): string {
  const match = CALENDAR_DAY.exec(day);
  if (!match) return day;
  const [year, month, date] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const at = new Date(Date.UTC(year, month - 1, date));
  // Date.UTC rolls "2026-02-30" over into March: such a text is not a day.
  if (at.getUTCFullYear() !== year || at.getUTCMonth() !== month - 1 || at.getUTCDate() !== date) return day;
  return formatter(language, 'day').format(at);
}

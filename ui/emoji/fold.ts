// Text helpers shared by shortcode lookup, suggestions and the picker's search.

/** Lower-cases by Turkish rules: I becomes ı and İ becomes i, so the two i's stay apart. */
export function lowerTurkish(text: string): string {
  return text.replace(/I/g, 'ı').replace(/İ/g, 'i').toLowerCase();
}

const FOLDED: Readonly<Record<string, string>> = { ç: 'c', ğ: 'g', ı: 'i', ö: 'o', ş: 's', ü: 'u' };

/** Search form of a text: Turkish lower case with the six Turkish letters folded to ASCII. */
export function foldForSearch(text: string): string {
  return lowerTurkish(text).replace(/[çğıöşü]/g, (c) => FOLDED[c] ?? c);
}

/** Characters a shortcode may hold, in either case (regular-expression class body). */
export const CODE_CHARS = 'a-zA-ZçğıöşüÇĞİÖŞÜ_';

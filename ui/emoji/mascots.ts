// The mascot emoji set. `kod` is what users type between colons, `ad` the
// ASCII name used in element ids. The order is the picker's and the suggestions'.
import { lowerTurkish } from './fold';

export interface Mascot {
  readonly kod: string;
  readonly ad: string;
  readonly takma?: readonly string[];
}

export const MASCOTS: readonly Mascot[] = [
  { kod: 'tavlora', ad: 'tavlora' },
  { kod: 'vırak', ad: 'virak', takma: ['virak'] },
  { kod: 'mutlu', ad: 'mutlu' },
  { kod: 'gulme', ad: 'gulme' },
  { kod: 'aglama', ad: 'aglama' },
  { kod: 'sinirli', ad: 'sinirli' },
  { kod: 'ask', ad: 'ask' },
  { kod: 'saskin', ad: 'saskin' },
  { kod: 'dusunen', ad: 'dusunen' },
  { kod: 'uyuyan', ad: 'uyuyan' },
  { kod: 'havali', ad: 'havali' },
  { kod: 'gg', ad: 'gg' },
  { kod: 'ok', ad: 'ok' },
  { kod: 'hayir', ad: 'hayir' },
  { kod: 'selam', ad: 'selam' },
  { kod: 'nilufer', ad: 'nilufer' },
];

const byCode = new Map<string, Mascot>();
for (const mascot of MASCOTS) {
  byCode.set(mascot.kod, mascot);
  for (const alias of mascot.takma ?? []) byCode.set(alias, mascot);
}

/** The mascot a code or alias names, compared after Turkish lower-casing (:VIRAK: finds vırak). */
export function findMascot(code: string): Mascot | undefined {
  return byCode.get(lowerTurkish(code));
}

/** Every code a mascot answers to: its own first, then its aliases. */
export function mascotCodes(mascot: Mascot): readonly string[] {
  return [mascot.kod, ...(mascot.takma ?? [])];
}

/** How a mascot is written into text and kept in the recent list. */
export function shortcode(mascot: Mascot): string {
  return `:${mascot.kod}:`;
}

/** The mascot a stored recent text names when it has the form :code:. */
export function mascotOfShortcode(text: string): Mascot | undefined {
  const match = /^:([^:\s]+):$/.exec(text);
  return match?.[1] ? findMascot(match[1]) : undefined;
}

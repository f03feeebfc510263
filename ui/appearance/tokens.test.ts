import { describe, expect, it } from 'vitest';
import { ACCENTS, paletteFor, type ResolvedTema } from './tokens';

// WCAG relative luminance and contrast ratio of two #rrggbb colours.
function luminance(hex: string): number {
  const n = parseInt(hex.slice(1), 16);
  const linear = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear((n >> 16) & 0xff) + 0.7152 * linear((n >> 8) & 0xff) + 0.0722 * linear(n & 0xff);
}

function contrast(a: string, b: string): number {
  const [la, lb] = [luminance(a), luminance(b)];
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

const themes: ResolvedTema[] = ['bataklik', 'gece', 'acik'];
const surfaces = ['swamp900', 'swamp800', 'swamp700', 'swamp600'] as const;

describe('focus ring colour', () => {
  // The ring is drawn in pelm300 on whichever surface a control sits: panels, raised rows, hover.
  it.each(themes.flatMap((theme) => ACCENTS.map((accent) => [theme, accent] as const)))(
    'stands at least 3:1 from every surface (%s, %s)',
    (theme, accent) => {
      const palette = paletteFor(theme, accent);
      for (const surface of surfaces) {
        expect(contrast(palette.pelm300, palette[surface]), `${surface} ${palette[surface]}`).toBeGreaterThanOrEqual(3);
      }
    },
  );
});

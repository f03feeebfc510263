// The interface's colour vocabulary: fifteen palette tokens, eleven chosen by the
// theme and four by the accent. Stylesheets and inline styles refer to them only
// through their custom properties (`var(--swamp800)`).

export const THEMES = ['bataklik', 'gece', 'acik', 'sistem'] as const;
export type Tema = (typeof THEMES)[number];
/** A theme after "sistem" has been resolved. */
export type ResolvedTema = Exclude<Tema, 'sistem'>;

export const ACCENTS = ['tavlora', 'mavi', 'mor', 'turuncu', 'pembe'] as const;
export type Vurgu = (typeof ACCENTS)[number];

/** Every token, in the order the interface lists them. */
export const TOKENS = [
  'swamp900',
  'swamp800',
  'swamp700',
  'swamp600',
  'pelm500',
  'pelm700',
  'metin',
  'metinSolgun',
  'metinSonuk',
  'metinTers',
  'vurguUstu',
  'pelm300',
  'hataZemin',
  'hataKenar',
  'hataMetin',
] as const;
export type Token = (typeof TOKENS)[number];

/** The token as a CSS value, for inline styles: `tokenVar('pelm500')` is `var(--pelm500)`. */
export function tokenVar(token: Token): string {
  return `var(--${token})`;
}

export const THEME_TOKENS = [
  'swamp900',
  'swamp800',
  'swamp700',
  'swamp600',
  'metin',
  'metinSolgun',
  'metinSonuk',
  'metinTers',
  'hataZemin',
  'hataKenar',
  'hataMetin',
] as const;
export type ThemeToken = (typeof THEME_TOKENS)[number];

export const THEME_COLOURS: Readonly<Record<ResolvedTema, Readonly<Record<ThemeToken, string>>>> = {
  bataklik: {
    swamp900: '#343a32',
    swamp800: '#3e443c',
    swamp700: '#495041',
    swamp600: '#555c45',
    metin: '#e8eedd',
    metinSolgun: '#bcc4ad',
    metinSonuk: '#adb49d',
    metinTers: '#ffffff',
    hataZemin: '#4a2c2a',
    hataKenar: '#9a3b36',
    hataMetin: '#ffc2b8',
  },
  gece: {
    swamp900: '#121411',
    swamp800: '#191c17',
    swamp700: '#23271f',
    swamp600: '#3e443c',
    metin: '#e8eedd',
    metinSolgun: '#b3bba5',
    metinSonuk: '#8f967f',
    metinTers: '#ffffff',
    hataZemin: '#2a1614',
    hataKenar: '#8a3430',
    hataMetin: '#ffb8ae',
  },
  acik: {
    swamp900: '#eef3e3',
    swamp800: '#fafcf5',
    swamp700: '#e3ebd1',
    swamp600: '#bed69e',
    metin: '#23281f',
    metinSolgun: '#4b5240',
    metinSonuk: '#5f6752',
    metinTers: '#ffffff',
    hataZemin: '#fbeae6',
    hataKenar: '#b63a30',
    hataMetin: '#8f1f17',
  },
};

interface AccentColours {
  /** `pelm500` */
  readonly main: string;
  /** `pelm700` */
  readonly dark: string;
  /** `pelm300` on the dark themes */
  readonly textOnDark: string;
  /** `pelm300` on `acik` */
  readonly textOnLight: string;
  /** `vurguUstu` */
  readonly onAccent: string;
  /** Replacements of `main`, `dark` and `onAccent` on `acik`, where the accent has them. */
  readonly onLight?: { readonly main: string; readonly dark: string; readonly onAccent: string };
}

export const ACCENT_COLOURS: Readonly<Record<Vurgu, AccentColours>> = {
  tavlora: {
    main: '#a6b96f',
    dark: '#828c51',
    textOnDark: '#bed69e',
    textOnLight: '#56632b',
    onAccent: '#262b22',
    // On the light theme the accent darkens until both its white text and a focus ring drawn in
    // it stand out (at least 4.5:1 and 3:1) from the light surfaces.
    onLight: { main: '#6b7442', dark: '#596035', onAccent: '#ffffff' },
  },
  mavi: { main: '#3b82f6', dark: '#1d4ed8', textOnDark: '#82adff', textOnLight: '#1d4ed8', onAccent: '#ffffff' },
  mor: { main: '#8b5cf6', dark: '#6d28d9', textOnDark: '#b49bff', textOnLight: '#6d28d9', onAccent: '#ffffff' },
  turuncu: { main: '#ea6c10', dark: '#b4460a', textOnDark: '#ffa566', textOnLight: '#a8420a', onAccent: '#ffffff' },
  pembe: { main: '#e03e8a', dark: '#b0195d', textOnDark: '#ff8cc6', textOnLight: '#a8195a', onAccent: '#ffffff' },
};

/** All fifteen token values for a resolved theme and an accent. */
export function paletteFor(tema: ResolvedTema, vurgu: Vurgu): Record<Token, string> {
  const v = ACCENT_COLOURS[vurgu];
  const light = tema === 'acik';
  const accent = light && v.onLight ? v.onLight : { main: v.main, dark: v.dark, onAccent: v.onAccent };
  return {
    ...THEME_COLOURS[tema],
    pelm500: accent.main,
    pelm700: accent.dark,
    pelm300: light ? v.textOnLight : v.textOnDark,
    vurguUstu: accent.onAccent,
  };
}

function hexChannels(hex: string): [number, number, number] {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff];
}

/** "r, g, b" of a #rrggbb colour, for `rgba(var(--x-rgb), a)` (the webview has no color-mix()). */
export function rgbTriplet(hex: string): string {
  return hexChannels(hex).join(', ');
}

/** `share` of colour `a` mixed into colour `b` (sRGB), as #rrggbb. */
export function mixColours(a: string, b: string, share: number): string {
  const [ar, ag, ab] = hexChannels(a);
  const [br, bg, bb] = hexChannels(b);
  const channel = (x: number, y: number) =>
    Math.round(x * share + y * (1 - share))
      .toString(16)
      .padStart(2, '0');
  return '#' + channel(ar, br) + channel(ag, bg) + channel(ab, bb);
}

// The appearance engine: picks the palette from the stored theme and accent,
// follows the system's colour-scheme and reduced-motion preferences, marks
// density and motion on the root element and applies the scale as the
// webview's zoom factor.

import {
  ACCENTS,
  THEMES,
  TOKENS,
  mixColours,
  paletteFor,
  rgbTriplet,
  type ResolvedTema,
  type Tema,
  type Vurgu,
} from './tokens';

export const BOYUTLAR = [80, 90, 100, 110, 120, 130] as const;
export type Boyut = (typeof BOYUTLAR)[number];
export const YOGUNLUKLAR = ['rahat', 'siki'] as const;
export type Yogunluk = (typeof YOGUNLUKLAR)[number];
export const HAREKETLER = ['sistem', 'acik', 'kapali'] as const;
export type HareketAzalt = (typeof HAREKETLER)[number];

/** The stored appearance record (fields in storage order). */
export interface Gorunum {
  readonly tema: Tema;
  readonly vurgu: Vurgu;
  readonly boyut: Boyut;
  readonly yogunluk: Yogunluk;
  readonly hareketAzalt: HareketAzalt;
}

export const DEFAULT_APPEARANCE: Gorunum = {
  tema: 'bataklik',
  vurgu: 'tavlora',
  boyut: 100,
  yogunluk: 'rahat',
  hareketAzalt: 'sistem',
};

const DARK_QUERY = '(prefers-color-scheme: dark)';
const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';

function pick<T>(allowed: readonly T[], value: unknown, fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

/** Keeps each known field that holds an allowed value; everything else takes its default. */
export function normalizeAppearance(value: unknown): Gorunum {
  const o = value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const d = DEFAULT_APPEARANCE;
  return {
    tema: pick(THEMES, o.tema, d.tema),
    vurgu: pick(ACCENTS, o.vurgu, d.vurgu),
    boyut: pick(BOYUTLAR, o.boyut, d.boyut),
    yogunluk: pick(YOGUNLUKLAR, o.yogunluk, d.yogunluk),
    hareketAzalt: pick(HAREKETLER, o.hareketAzalt, d.hareketAzalt),
  };
}

/** Reads a stored text; missing, unparsable or non-object text gives the defaults. */
export function parseStoredAppearance(text: string | null | undefined): Gorunum {
  if (text == null) return DEFAULT_APPEARANCE;
  try {
    return normalizeAppearance(JSON.parse(text));
  } catch {
    return DEFAULT_APPEARANCE;
  }
}

export function resolveTema(tema: Tema, systemPrefersDark: boolean): ResolvedTema {
  if (tema !== 'sistem') return tema;
  return systemPrefersDark ? 'bataklik' : 'acik';
}

/** What the engine needs from its surroundings; tests hand in fakes. */
export interface AppearanceEnvironment {
  readonly root: HTMLElement;
  /** `window.matchMedia`, or undefined where media queries are not supported. */
  readonly matchMedia?: (query: string) => MediaQueryList;
  readStored(): string | null;
  writeStored(text: string): void;
  /** Sets the webview's zoom factor (1 = 100 %). */
  setZoom(factor: number): Promise<unknown>;
}

export interface AppearanceEngine {
  /** Reads storage, applies the record and starts following the system preferences. */
  start(): Gorunum;
  current(): Gorunum;
  /** Merges a partial record over the current one, stores it, applies it and returns it. */
  change(partial: Partial<Gorunum>): Gorunum;
  /** Removes the media-query listeners (tests and hot reload). */
  stop(): void;
}

function subscribe(list: MediaQueryList, listener: () => void): () => void {
  // MediaQueryList is an EventTarget in the webview; addListener is the older form.
  if (typeof list.addEventListener === 'function') {
    list.addEventListener('change', listener);
    return () => list.removeEventListener('change', listener);
  }
  list.addListener(listener);
  return () => list.removeListener(listener);
}

export function createAppearanceEngine(env: AppearanceEnvironment): AppearanceEngine {
  let record: Gorunum = DEFAULT_APPEARANCE;
  // The zoom factor last asked for, in per cent; null before the first application.
  let appliedBoyut: number | null = null;
  let unsubscribers: Array<() => void> = [];

  function query(q: string): MediaQueryList | undefined {
    if (typeof env.matchMedia !== 'function') return undefined;
    try {
      return env.matchMedia(q);
    } catch {
      return undefined;
    }
  }

  function apply(r: Gorunum): void {
    // Dark when the preference cannot be queried.
    const prefersDark = query(DARK_QUERY)?.matches ?? true;
    const reducedMotion = query(REDUCED_MOTION_QUERY)?.matches ?? false;
    const tema = resolveTema(r.tema, prefersDark);
    const palette = paletteFor(tema, r.vurgu);
    const style = env.root.style;
    for (const token of TOKENS) style.setProperty(`--${token}`, palette[token]);
    // Helpers for translucent uses of tokens and the list colour of voice entries.
    style.setProperty('--pelm500-rgb', rgbTriplet(palette.pelm500));
    style.setProperty('--metinSonuk-rgb', rgbTriplet(palette.metinSonuk));
    style.setProperty('--swamp900-rgb', rgbTriplet(palette.swamp900));
    style.setProperty('--sesYesil', mixColours(palette.pelm500, palette.metinSolgun, 0.4));

    env.root.setAttribute('data-tema', tema);
    env.root.setAttribute('data-yogunluk', r.yogunluk);
    const reduce = r.hareketAzalt === 'acik' || (r.hareketAzalt === 'sistem' && reducedMotion);
    if (reduce) env.root.setAttribute('data-hareket', 'azalt');
    else env.root.removeAttribute('data-hareket');

    if (r.boyut !== appliedBoyut) {
      const previous = appliedBoyut;
      const asked = r.boyut;
      appliedBoyut = asked;
      const failed = () => {
        // The webview keeps its previous zoom; forget this one so it is tried again.
        if (appliedBoyut === asked) appliedBoyut = previous;
      };
      try {
        env.setZoom(asked / 100).catch(failed);
      } catch {
        failed();
      }
    }
  }

  return {
    start() {
      for (const u of unsubscribers) u();
      unsubscribers = [];
      record = parseStoredAppearance(env.readStored());
      apply(record);
      for (const q of [DARK_QUERY, REDUCED_MOTION_QUERY]) {
        const list = query(q);
        if (list) unsubscribers.push(subscribe(list, () => apply(record)));
      }
      return record;
    },
    current() {
      return record;
    },
    change(partial) {
      record = normalizeAppearance({ ...record, ...partial });
      env.writeStored(JSON.stringify(record));
      apply(record);
      return record;
    },
    stop() {
      for (const u of unsubscribers) u();
      unsubscribers = [];
    },
  };
}

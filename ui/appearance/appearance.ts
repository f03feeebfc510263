// The page's appearance engine, wired to local storage and the webview zoom.

import { bridge } from '../platform';
import { gorunumHam, gorunumYaz } from '../prefs';
import { createAppearanceEngine, type AppearanceEngine, type Gorunum } from './engine';
import './appearance.css';
import './decorations.css';

let engine: AppearanceEngine | null = null;

function pageEngine(): AppearanceEngine {
  engine ??= createAppearanceEngine({
    root: document.documentElement,
    matchMedia: typeof window.matchMedia === 'function' ? (q) => window.matchMedia(q) : undefined,
    readStored: gorunumHam,
    writeStored: gorunumYaz,
    setZoom: (factor) => bridge().setZoom(factor),
  });
  return engine;
}

/** Applies the stored appearance; call once before the first render. */
export function startAppearance(): Gorunum {
  return pageEngine().start();
}

export function currentAppearance(): Gorunum {
  return pageEngine().current();
}

/** Stores and applies a change made on the appearance page. */
export function changeAppearance(partial: Partial<Gorunum>): Gorunum {
  return pageEngine().change(partial);
}

/** Forgets the page engine (tests start each case afresh). */
export function resetAppearanceForTests(): void {
  engine?.stop();
  engine = null;
}

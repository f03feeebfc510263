// jsdom lays nothing out, yet the panel layout engine places panels only in a
// container with a size: tests that mount the main shell give it one here.
import { vi } from 'vitest';

/** A size in pixels, or a getter for tests that resize the work area mid-test. */
type Px = number | (() => number);

/** Stubs the layout container's client size; every other element stays 0 x 0. */
export function giveWorkAreaSize(width: Px = 1000, height: Px = 700): void {
  const size = (px: Px) =>
    function (this: HTMLElement) {
      if (!this.classList.contains('yerlesim')) return 0;
      return typeof px === 'function' ? px() : px;
    };
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(size(width));
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(size(height));
}

/**
 * Gives jsdom a `document.elementsFromPoint` that sees the panels the engine
 * placed (by their inline boxes), topmost content first. Returns the undo.
 */
export function giveHitTesting(): () => void {
  const elementsFromPoint = (x: number, y: number): Element[] =>
    Array.from(document.querySelectorAll<HTMLElement>('.yerlesim > [data-panel]'))
      .filter((p) => {
        if (p.hidden) return false;
        const [l, t, w, h] = [p.style.left, p.style.top, p.style.width, p.style.height].map((v) => parseFloat(v));
        return x >= l! && x < l! + w! && y >= t! && y < t! + h!;
      })
      .flatMap((p) => (p.firstElementChild ? [p.firstElementChild, p] : [p]));
  Object.defineProperty(document, 'elementsFromPoint', { value: elementsFromPoint, configurable: true });
  return () => {
    delete (document as { elementsFromPoint?: unknown }).elementsFromPoint;
  };
}

// jsdom lays nothing out, yet the panel layout engine places panels only in a
// container with a size: tests that mount the main shell give it one here.
import { vi } from 'vitest';

/** Stubs the layout container's client size; every other element stays 0 x 0. */
export function giveWorkAreaSize(width = 1000, height = 700): void {
  const size = (px: number) =>
    function (this: HTMLElement) {
      return this.classList.contains('yerlesim') ? px : 0;
    };
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(size(width));
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(size(height));
}

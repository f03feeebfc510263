// jsdom lays nothing out, yet a long list renders only the rows that fit its
// height: tests of long lists give every list a height and every row the
// height it would measure.
import { vi } from 'vitest';

export function giveListSize(height = 440, rowHeight = 44): void {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.getAttribute('role') === 'list' ? height : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.hasAttribute('data-index') ? rowHeight : 0;
  });
}

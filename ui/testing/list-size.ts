// jsdom lays nothing out, yet a long list renders only the rows that fit its
// height: tests of long lists give every list a height and every row the
// height it would measure; a long list's scroll height is that of its rows.
import { vi } from 'vitest';

export function giveListSize(height = 440, rowHeight = 44): void {
  // Other elements keep a size given before (the work area's, for one).
  const before = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight')?.get;
  const other = before && vi.isMockFunction(before) ? before.getMockImplementation() : undefined;
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    if (this.getAttribute('role') === 'list') return height;
    return other ? (other.call(this) as number) : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
    if (this.getAttribute('role') !== 'list') return 0;
    const rows = this.querySelector<HTMLElement>('.sanal-liste');
    return Math.max(height, rows ? parseFloat(rows.style.height) : 0);
  });
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.hasAttribute('data-index') ? rowHeight : 0;
  });
}

import { describe, expect, it } from 'vitest';

describe('test environment', () => {
  it('runs in a DOM with local storage', () => {
    window.localStorage.setItem('pelmaris-probe', '1');
    expect(window.localStorage.getItem('pelmaris-probe')).toBe('1');
    expect(document.createElement('div')).toBeInstanceOf(HTMLElement);
  });
});

import { describe, expect, it } from 'vitest';
import { initialOf } from './rows';

describe('initialOf', () => {
  it.each([
    ['ece', 'E'],
    ['\u202Eece', 'E'],
    ['\u2067\u200Dmert', 'M'],
    ['😀 deniz', '😀'],
    ['\u202E', '?'],
    ['', '?'],
  ])('%j starts with %j', (name, initial) => {
    expect(initialOf(name)).toBe(initial);
  });
});

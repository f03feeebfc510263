import { describe, expect, it } from 'vitest';
import { isolated } from './isolate';
import { fillPlaceholders } from './index';

const FSI = '\u2068';
const PDI = '\u2069';
const RLO = '\u202E';
const LRI = '\u2066';

describe('a value with direction controls in a sentence', () => {
  it.each([
    ['a plain name stays as it is', 'Ece Yıldız', 'Ece Yıldız'],
    ['a right-to-left name without controls stays as it is', 'سلام', 'سلام'],
    ['an override is isolated', `${RLO}Ece`, `${FSI}${RLO}Ece${PDI}`],
    ['an isolate the value leaves open is closed too', `${LRI}${RLO}Ece`, `${FSI}${LRI}${RLO}Ece${PDI}${PDI}`],
    ['a stray closer cannot end the isolate early', `${PDI}${RLO}Ece`, `${FSI}${FSI}${PDI}${RLO}Ece${PDI}`],
    ['a balanced isolate in the value needs one pair', `${LRI}Ece${PDI}`, `${FSI}${LRI}Ece${PDI}${PDI}`],
  ])('%s', (_, value, expected) => {
    expect(isolated(value)).toBe(expected);
  });

  it('is isolated where it fills a placeholder, and the sentence around it is kept', () => {
    expect(fillPlaceholders('{ad} yasaklansın mı?', { ad: `${RLO}Ece` })).toBe(`${FSI}${RLO}Ece${PDI} yasaklansın mı?`);
    expect(fillPlaceholders('{ad} yasaklansın mı?', { ad: 'Ece' })).toBe('Ece yasaklansın mı?');
  });
});

import { describe, expect, it } from 'vitest';
import { fillPlaceholders } from '../../texts';
import { typedNameMatches } from './confirmName';

const RLO = '\u202E';
const RLE = '\u202B';
const RLI = '\u2067';
const FSI = '\u2068';
const PDI = '\u2069';

describe('a name typed to confirm deleting a server', () => {
  it.each([
    ['the name as it is', 'Gölet', 'Gölet', true],
    ['blanks around it', '  Gölet ', 'Gölet', true],
    ['another case', 'gölet', 'Gölet', false],
    ['a letter short', 'Göle', 'Gölet', false],
    ['nothing typed', '', 'Gölet', false],
    ['only the marks typed', `${FSI}${PDI}`, `${RLO}`, false],
    ['the letters of a name with an override', 'Gölet', `${RLO}Gölet`, true],
    ['the letters of a name with an embedding', 'Gölet', `${RLE}Gölet`, true],
    ['the letters of a name with an unclosed isolate', 'Gölet', `${RLI}Gölet`, true],
    ['the name copied from the label, marks and all', `${FSI}${RLO}Gölet${PDI}`, `${RLO}Gölet`, true],
    ['a copy with marks of a wrong name', `${FSI}${RLO}Göl${PDI}`, `${RLO}Gölet`, false],
    ['the name copied from the label with blanks', ` ${FSI}${RLI}Gölet${PDI}${PDI} `, `${RLI}Gölet`, true],
  ])('%s', (_, typed, name, matches) => {
    expect(typedNameMatches(typed, name)).toBe(matches);
  });

  it('accepts the name exactly as the confirmation label shows it', () => {
    const name = `${RLO}Gölet`;
    const shown = fillPlaceholders('{ad}', { ad: name });
    expect(shown).not.toBe(name);
    expect(typedNameMatches(shown, name)).toBe(true);
  });
});

// The page runs in Qt 6.4 WebEngine, which is Chromium 102. The build lowers
// syntax to that target, but it cannot add missing APIs or CSS features, so
// source using them would break only in the real window. This scan names the
// ones that arrived after 102 and are easy to reach for.
import { describe, expect, it } from 'vitest';
import { readSources as readAllSources } from './testing/source-files';

const SOURCE = /\.(ts|tsx|css)$/;
const NOT_SOURCE = /\.test\.(ts|tsx)$|\.d\.ts$/;
const readSources = () => readAllSources((name) => SOURCE.test(name) && !NOT_SOURCE.test(name));

const scriptFeatures: [string, RegExp][] = [
  ['Array.prototype.toSorted/toReversed/toSpliced (Chromium 110)', /\.to(Sorted|Reversed|Spliced)\(/],
  ['Object.groupBy / Map.groupBy (117)', /\b(Object|Map)\.groupBy\(/],
  ['Promise.withResolvers (119)', /Promise\.withResolvers\(/],
  ['Array.fromAsync (121)', /Array\.fromAsync\(/],
  ['AbortSignal.timeout (103) / AbortSignal.any (116)', /AbortSignal\.(timeout|any)\(/],
  ['String.prototype.isWellFormed/toWellFormed (111)', /\.(isWellFormed|toWellFormed)\(/],
  ['Set methods union/intersection/difference (122)', /\.(union|intersection|symmetricDifference|isSubsetOf|isSupersetOf|isDisjointFrom)\(/],
  ['Iterator helpers (122)', /\bIterator\.from\(|\.values\(\)\.(map|filter|take|drop|toArray)\(/],
  ['Uint8Array base64/hex methods', /\.toBase64\(|\.toHex\(|Uint8Array\.from(Base64|Hex)\(/],
  ['Element.checkVisibility (105)', /\.checkVisibility\(/],
  ['View transitions (111)', /startViewTransition\(/],
  ['Popover API (114)', /\.(showPopover|hidePopover|togglePopover)\(|\bpopover=/],
  ['RegExp v flag (112)', /\/[dgimsuy]*v[dgimsuy]*\.(test|exec)\(|new RegExp\([^)]*,\s*['"][a-z]*v/],
];

const styleFeatures: [string, RegExp][] = [
  [':has() (105)', /:has\(/],
  ['color-mix() (111)', /color-mix\(/],
  ['oklch()/oklab()/lab()/lch() (111)', /\b(oklch|oklab|lab|lch)\(/],
  ['container queries (105)', /@container|\bcontainer-type\s*:|\bcq[whib]\b/],
  ['dynamic viewport units (108)', /\d(dvh|dvw|svh|svw|lvh|lvw)\b/],
  ['CSS nesting (112)', /^\s*&/m],
  ['text-wrap (114)', /text-wrap\s*:/],
  ['subgrid (117)', /subgrid/],
  ['@scope / @starting-style (118, 117)', /@(scope|starting-style)\b/],
  ['lh unit (109)', /\d(r?lh)\b/],
  ['field-sizing (123)', /field-sizing/],
];

function withoutComments(text: string, css: boolean): string {
  const blocks = text.replace(/\/\*[\s\S]*?\*\//g, '');
  return css ? blocks : blocks.replace(/(^|[^:'"`])\/\/.*$/gm, '$1');
}

describe('features missing from Chromium 102', () => {
  it('finds the source files', async () => {
    const sources = await readSources();
    expect(Object.keys(sources).length).toBeGreaterThan(10);
    expect(Object.keys(sources)).toContain('./main.tsx');
  });

  it('are used nowhere in the interface', async () => {
    const sources = await readSources();
    const found: string[] = [];
    for (const [path, text] of Object.entries(sources)) {
      const css = path.endsWith('.css');
      const code = withoutComments(text, css);
      for (const [name, pattern] of css ? styleFeatures : scriptFeatures) {
        if (pattern.test(code)) found.push(`${path}: ${name}`);
      }
    }
    expect(found).toEqual([]);
  });
});

// The stage's tile sizes as the stylesheet gives them: the card width of each
// participant count is the tile's whole width (padding inside it), so three or
// four participants fill rows of two. jsdom has no layout, so the outer width
// is worked out from the declarations the way a browser would.
import { beforeAll, describe, expect, it } from 'vitest';

let rules: CSSStyleRule[] = [];

// Read from disk: the test runner leaves CSS imports empty. Its working directory is the interface's folder.
async function readStylesheet(): Promise<string> {
  const fs = (await import(/* @vite-ignore */ ['node', 'fs'].join(':'))) as { readFileSync(path: string, encoding: 'utf8'): string };
  const root = (globalThis as unknown as { process: { cwd(): string } }).process.cwd();
  return fs.readFileSync(`${root}/voice/stage/stage.css`, 'utf8');
}

beforeAll(async () => {
  const style = document.createElement('style');
  style.textContent = await readStylesheet();
  document.head.append(style);
  rules = Array.from(style.sheet!.cssRules).filter((r): r is CSSStyleRule => r instanceof CSSStyleRule);
});

function declared(selector: string, property: string, initial?: string): string {
  const values = rules.filter((r) => r.selectorText === selector).map((r) => r.style.getPropertyValue(property).trim());
  const value = values.filter(Boolean).pop() ?? initial;
  if (value === undefined) throw new Error(`${selector} declares no ${property}`);
  return value;
}

const px = (value: string) => {
  const match = /^(\d+(?:\.\d+)?)px$/.exec(value);
  if (!match) throw new Error(`not a pixel length: ${value}`);
  return Number(match[1]);
};

/** The width a tile takes in its row on a stage with these marks. */
function tileOuterWidth(stage: string): number {
  const card = px(declared(stage, '--kutu'));
  const tile = '.ses-kutu';
  const padding = px(declared(tile, 'padding'));
  const borderBox = declared(tile, 'box-sizing', 'content-box') === 'border-box';
  expect(declared(tile, 'width')).toBe('var(--kutu)');
  return borderBox ? card : card + 2 * padding;
}

describe('tile sizes', () => {
  it.each([
    ['one participant', 240, ".ses-sahne[data-sayi='1']"],
    ['two', 200, ".ses-sahne[data-sayi='2']"],
    ['three or four', 170, ".ses-sahne[data-sayi='az']"],
    ['five or more', 120, '.ses-sahne'],
    ['a watched screen or enlarged camera', 120, '.ses-sahne[data-yayin]'],
  ])('%s: tiles %i px wide in all', (_name, width, stage) => {
    expect(tileOuterWidth(stage)).toBe(width);
  });

  it('three or four participants fill rows of two within the 350 px stage', () => {
    const tile = tileOuterWidth(".ses-sahne[data-sayi='az']");
    const gap = px(declared('.ses-kutulari', 'gap'));
    const row = px(declared(".ses-sahne[data-sayi='az'] .ses-kutulari", 'max-width'));
    expect(row).toBe(350);
    expect(Math.floor((row + gap) / (tile + gap))).toBe(2);
  });
});

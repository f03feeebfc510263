// The theme's decoration strengths only matter if some style reads them. Every
// stylesheet of the interface is read from disk, parsed by the document and
// matched against a small shell.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { readSources } from '../testing/source-files';

let style: HTMLStyleElement;

beforeAll(async () => {
  style = document.createElement('style');
  style.textContent = Object.values(await readSources((name) => name.endsWith('.css'))).join('\n');
  document.head.append(style);
});

afterAll(() => style.remove());

beforeEach(() => {
  document.body.innerHTML = `
    <div class="yerlesim">
      <section class="panel" data-panel="kanallar"><ul><li class="ses-uyesi"><span class="avatar"></span></li></ul></section>
      <section class="panel" data-panel="mesajlar"></section>
      <section class="panel" data-panel="uyeler"></section>
      <section class="panel" data-panel="ses">
        <div class="ses-kutu"><span class="ses-ikon"><span class="avatar"></span></span></div>
      </section>
    </div>`;
});

afterEach(() => {
  document.body.innerHTML = '';
  document.documentElement.removeAttribute('data-tema');
});

/** Selectors the document cannot match (other pseudo-elements) match nothing here. */
function matches(el: Element, selector: string): boolean {
  try {
    return el.matches(selector);
  } catch {
    return false;
  }
}

/** Declarations of every plain style rule that applies to the element (or to its pseudo-element). */
function declarations(el: Element, pseudo = ''): Map<string, string[]> {
  const found = new Map<string, string[]>();
  for (const rule of Array.from(style.sheet!.cssRules)) {
    if (!(rule instanceof CSSStyleRule)) continue;
    for (const selector of rule.selectorText.split(',').map((s) => s.trim())) {
      const wanted = pseudo === '' ? !/::?(before|after)$/.test(selector) : selector.endsWith(pseudo);
      if (!wanted || !matches(el, pseudo === '' ? selector : selector.slice(0, -pseudo.length))) continue;
      for (let i = 0; i < rule.style.length; i++) {
        const name = rule.style[i]!;
        found.set(name, [...(found.get(name) ?? []), rule.style.getPropertyValue(name)]);
      }
    }
  }
  return found;
}

const reads = (values: string[] | undefined, variable: string) => (values ?? []).some((v) => v.includes(`var(${variable})`));
const panel = (id: string) => document.querySelector(`[data-panel="${id}"]`)!;

describe('theme decorations', () => {
  it.each(['bataklik', 'gece', 'acik'])('the %s theme gives every decoration a strength', (theme) => {
    document.documentElement.setAttribute('data-tema', theme);
    const root = declarations(document.documentElement);
    for (const variable of ['--susIsik', '--susDesen', '--susHalka']) {
      expect(root.get(variable)?.at(-1)?.trim(), variable).toMatch(/^[\d.]+%?$/);
    }
  });

  it('the channel panel glows in the accent colour from its top-left corner', () => {
    const images = declarations(panel('kanallar')).get('background-image');
    expect(reads(images, '--susIsik')).toBe(true);
    expect(images!.join(' ')).toMatch(/radial-gradient\(340px 240px at 0 0/);
    expect(reads(declarations(panel('kanallar'), '::before').get('opacity'), '--susDesen')).toBe(false);
  });

  it.each(['mesajlar', 'uyeler', 'ses'])('the %s panel carries the ripple pattern at the theme strength', (id) => {
    const ripple = declarations(panel(id), '::before');
    expect(reads(ripple.get('opacity'), '--susDesen')).toBe(true);
    expect(ripple.get('height')).toContain('260px');
    expect(reads(declarations(panel(id)).get('background-image'), '--susIsik')).toBe(false);
  });

  it.each([
    ['on the voice stage', '.ses-ikon'],
    ['in the channel list', '.ses-uyesi .avatar'],
  ])('voice avatars %s wear the accent ring', (_, selector) => {
    expect(reads(declarations(document.querySelector(selector)!).get('box-shadow'), '--susHalka')).toBe(true);
  });
});

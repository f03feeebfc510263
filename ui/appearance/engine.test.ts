import { describe, expect, it, vi } from 'vitest';
import { createAppearanceEngine, parseStoredAppearance, type AppearanceEnvironment } from './engine';
import { TOKENS } from './tokens';

/** A media query whose answer the test flips, with its listeners. */
class FakeQuery {
  listeners = new Set<() => void>();
  constructor(public matches: boolean) {}
  addEventListener(_: string, l: () => void) {
    this.listeners.add(l);
  }
  removeEventListener(_: string, l: () => void) {
    this.listeners.delete(l);
  }
  set(matches: boolean) {
    this.matches = matches;
    for (const l of this.listeners) l();
  }
}

function setup(stored: string | null, opts: { dark?: boolean; reduce?: boolean; noMedia?: boolean } = {}) {
  const root = document.createElement('html');
  const dark = new FakeQuery(opts.dark ?? true);
  const reduce = new FakeQuery(opts.reduce ?? false);
  const writes: string[] = [];
  const zoom = vi.fn((_: number) => Promise.resolve());
  const env: AppearanceEnvironment = {
    root,
    matchMedia: opts.noMedia
      ? undefined
      : (q: string) => (q.includes('color-scheme') ? dark : reduce) as unknown as MediaQueryList,
    readStored: () => stored,
    writeStored: (t) => writes.push(t),
    setZoom: zoom,
  };
  const engine = createAppearanceEngine(env);
  const prop = (name: string) => root.style.getPropertyValue(`--${name}`);
  return { root, dark, reduce, writes, zoom, engine, prop };
}

describe('stored record', () => {
  it.each([
    ['missing', null],
    ['unparsable', '{tema:'],
    ['an array', '["gece"]'],
    ['a number', '5'],
    ['null', 'null'],
  ])('%s text reads as the defaults', (_, text) => {
    expect(parseStoredAppearance(text)).toEqual({
      tema: 'bataklik',
      vurgu: 'tavlora',
      boyut: 100,
      yogunluk: 'rahat',
      hareketAzalt: 'sistem',
    });
  });

  it('keeps valid fields, resets invalid ones, drops unknown ones, and the next change stores the clean form', () => {
    const stored = JSON.stringify({ boyut: 105, tema: 'mavi', vurgu: 'mor', yogunluk: 'siki', extra: 1 });
    const { engine, writes } = setup(stored);
    expect(engine.start()).toEqual({
      tema: 'bataklik',
      vurgu: 'mor',
      boyut: 100,
      yogunluk: 'siki',
      hareketAzalt: 'sistem',
    });
    engine.change({ hareketAzalt: 'kapali' });
    expect(writes).toEqual([
      '{"tema":"bataklik","vurgu":"mor","boyut":100,"yogunluk":"siki","hareketAzalt":"kapali"}',
    ]);
  });

  it('rejects a size given as text', () => {
    expect(parseStoredAppearance('{"boyut":"110"}').boyut).toBe(100);
    expect(parseStoredAppearance('{"boyut":110}').boyut).toBe(110);
  });
});

describe('palette', () => {
  it('defines all fifteen tokens', () => {
    const { engine, prop } = setup(null);
    engine.start();
    for (const token of TOKENS) expect(prop(token)).toMatch(/^#[0-9a-f]{6}$/);
  });

  it.each([
    // theme, accent, pelm500, pelm700, pelm300, vurguUstu
    ['acik', 'tavlora', '#6b7442', '#596035', '#56632b', '#ffffff'],
    ['acik', 'mavi', '#3b82f6', '#1d4ed8', '#1d4ed8', '#ffffff'],
    ['bataklik', 'tavlora', '#a6b96f', '#828c51', '#bed69e', '#262b22'],
    ['gece', 'turuncu', '#ea6c10', '#b4460a', '#ffa566', '#ffffff'],
    ['gece', 'pembe', '#e03e8a', '#b0195d', '#ff8cc6', '#ffffff'],
  ])('%s with %s', (tema, vurgu, p500, p700, p300, ustu) => {
    const { engine, prop, root } = setup(JSON.stringify({ tema, vurgu }));
    engine.start();
    expect([prop('pelm500'), prop('pelm700'), prop('pelm300'), prop('vurguUstu')]).toEqual([p500, p700, p300, ustu]);
    expect(root.getAttribute('data-tema')).toBe(tema);
  });

  it('takes the eleven theme tokens from the resolved theme', () => {
    const { engine, prop } = setup('{"tema":"gece"}');
    engine.start();
    expect(prop('swamp900')).toBe('#121411');
    expect(prop('hataMetin')).toBe('#ffb8ae');
    engine.change({ tema: 'acik' });
    expect(prop('swamp900')).toBe('#eef3e3');
    expect(prop('metin')).toBe('#23281f');
  });
});

describe('following the system', () => {
  it('a light system scheme turns "sistem" into "acik" without storing anything', () => {
    const { engine, dark, root, writes, prop } = setup('{"tema":"sistem"}');
    engine.start();
    expect(root.getAttribute('data-tema')).toBe('bataklik');
    dark.set(false);
    expect(root.getAttribute('data-tema')).toBe('acik');
    expect(prop('swamp800')).toBe('#fafcf5');
    expect(engine.current().tema).toBe('sistem');
    expect(writes).toEqual([]);
  });

  it('a fixed theme ignores the system scheme', () => {
    const { engine, dark, root } = setup('{"tema":"gece"}');
    engine.start();
    dark.set(false);
    expect(root.getAttribute('data-tema')).toBe('gece');
  });

  it.each([
    // setting, system prefers reduced motion, mark expected
    ['sistem', true, 'azalt'],
    ['sistem', false, null],
    ['acik', false, 'azalt'],
    ['kapali', true, null],
  ])('motion %s with system reduce=%s', (hareketAzalt, reduce, mark) => {
    const { engine, root } = setup(JSON.stringify({ hareketAzalt }), { reduce });
    engine.start();
    expect(root.getAttribute('data-hareket')).toBe(mark);
  });

  it('a change of the system motion preference re-applies while following it', () => {
    const { engine, reduce, root } = setup(null);
    engine.start();
    expect(root.hasAttribute('data-hareket')).toBe(false);
    reduce.set(true);
    expect(root.getAttribute('data-hareket')).toBe('azalt');
    engine.change({ hareketAzalt: 'kapali' });
    expect(root.hasAttribute('data-hareket')).toBe(false);
  });

  it('without media queries counts as dark and no reduced motion', () => {
    const { engine, root } = setup('{"tema":"sistem"}', { noMedia: true });
    engine.start();
    expect(root.getAttribute('data-tema')).toBe('bataklik');
    expect(root.hasAttribute('data-hareket')).toBe(false);
  });

  it('stop removes the listeners', () => {
    const { engine, dark } = setup(null);
    engine.start();
    expect(dark.listeners.size).toBe(1);
    engine.stop();
    expect(dark.listeners.size).toBe(0);
  });
});

describe('density', () => {
  it('marks the root', () => {
    const { engine, root } = setup('{"yogunluk":"siki"}');
    engine.start();
    expect(root.getAttribute('data-yogunluk')).toBe('siki');
    engine.change({ yogunluk: 'rahat' });
    expect(root.getAttribute('data-yogunluk')).toBe('rahat');
  });
});

describe('scale as zoom', () => {
  it('the first application sets the zoom even at 100 %', () => {
    const { engine, zoom } = setup(null);
    engine.start();
    expect(zoom.mock.calls).toEqual([[1]]);
  });

  it('zooms only when the size changes', () => {
    const { engine, zoom } = setup('{"boyut":80}');
    engine.start();
    engine.change({ tema: 'gece' });
    engine.change({ boyut: 120 });
    engine.change({ boyut: 120 });
    expect(zoom.mock.calls).toEqual([[0.8], [1.2]]);
  });

  it('an invalid size is normalised before zooming', () => {
    const { engine, zoom } = setup(null);
    engine.start();
    engine.change({ boyut: 105 as never });
    expect(zoom.mock.calls).toEqual([[1]]);
  });

  it('a failed zoom is tried again at the next application', async () => {
    const { engine, zoom } = setup(null);
    zoom.mockImplementationOnce(() => Promise.reject(new Error('no webview')));
    engine.start();
    await Promise.resolve();
    await Promise.resolve();
    engine.change({ tema: 'gece' });
    expect(zoom.mock.calls).toEqual([[1], [1]]);
  });

  it('a zoom that throws at once does not break applying', () => {
    const { engine, zoom, root } = setup('{"tema":"gece"}');
    zoom.mockImplementation(() => {
      throw new Error('bridge missing');
    });
    expect(() => engine.start()).not.toThrow();
    expect(root.getAttribute('data-tema')).toBe('gece');
  });
});

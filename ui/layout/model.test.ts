import { describe, expect, it } from 'vitest';
import {
  afterLeavingVoice,
  applyChannelDrop,
  applyMove,
  bringForward,
  computeGeometry,
  defaultLayout,
  divideLength,
  fullTree,
  minLength,
  openChannelByClick,
  parseLayout,
  percentAt,
  previewRect,
  resizeSplit,
  sendBack,
  serializeLayout,
  wantedLength,
  zoneOf,
  WIDE_ARRANGEMENT,
  type Bolge,
  type Dugum,
  type TamDugum,
  type Yerlesim,
} from './model';

const DEFAULT_TEXT = '{"sol":220,"sag":220,"orta":{"yon":"dikey","oran":0.42,"a":"ses","b":"mesajlar"},"gizli":[]}';
const layout = (over: Partial<Yerlesim> = {}): Yerlesim => ({ ...defaultLayout(), ...over });
const split = (yon: 'yatay' | 'dikey', oran: number, a: Dugum, b: Dugum): Dugum => ({ yon, oran, a, b });

describe('restoring the stored layout', () => {
  const custom = '{"sol":300,"sag":150,"orta":{"yon":"yatay","oran":1.7,"a":"mesajlar","b":"ses"},"gizli":["mesajlar"]}';

  it.each([
    ['nothing stored', null],
    ['an empty text', ''],
    ['text that is not JSON', '{"sol":220,'],
    ['JSON null', 'null'],
    ['an array', '[]'],
    ['a number', '42'],
    ['gizli with a duplicate', '{"sol":220,"sag":220,"orta":{"yon":"dikey","oran":0.42,"a":"ses","b":"mesajlar"},"gizli":["ses","ses"]}'],
    ['gizli with a fixed panel', '{"sol":220,"sag":220,"orta":{"yon":"dikey","oran":0.42,"a":"ses","b":"mesajlar"},"gizli":["bos"]}'],
    ['gizli not an array', '{"sol":220,"sag":220,"orta":{"yon":"dikey","oran":0.42,"a":"ses","b":"mesajlar"},"gizli":"ses"}'],
    ['an unknown panel in orta', '{"sol":220,"sag":220,"orta":{"yon":"dikey","oran":0.42,"a":"ses","b":"sohbet"},"gizli":[]}'],
    ['a fixed panel in orta', '{"sol":220,"sag":220,"orta":{"yon":"dikey","oran":0.42,"a":"ses","b":"uyeler"},"gizli":[]}'],
    ['mesajlar twice', '{"sol":220,"sag":220,"orta":{"yon":"dikey","oran":0.42,"a":"mesajlar","b":"mesajlar"},"gizli":[]}'],
    ['ses missing', '{"sol":220,"sag":220,"orta":"mesajlar","gizli":[]}'],
    ['a third leaf', '{"sol":220,"sag":220,"orta":{"yon":"dikey","oran":0.4,"a":"ses","b":{"yon":"yatay","oran":0.5,"a":"mesajlar","b":"ses"}},"gizli":[]}'],
    ['sol 100', '{"sol":100,"sag":220,"orta":{"yon":"dikey","oran":0.42,"a":"ses","b":"mesajlar"},"gizli":[]}'],
    ['sag as text', '{"sol":220,"sag":"220","orta":{"yon":"dikey","oran":0.42,"a":"ses","b":"mesajlar"},"gizli":[]}'],
    ['sol overflowing to infinity', '{"sol":1e999,"sag":220,"orta":{"yon":"dikey","oran":0.42,"a":"ses","b":"mesajlar"},"gizli":[]}'],
    ['sag missing', '{"sol":220,"orta":{"yon":"dikey","oran":0.42,"a":"ses","b":"mesajlar"},"gizli":[]}'],
    ['a non-numeric oran', '{"sol":220,"sag":220,"orta":{"yon":"dikey","oran":"0.42","a":"ses","b":"mesajlar"},"gizli":[]}'],
    ['an unknown yon', '{"sol":220,"sag":220,"orta":{"yon":"capraz","oran":0.42,"a":"ses","b":"mesajlar"},"gizli":[]}'],
    ['a split without b', '{"sol":220,"sag":220,"orta":{"yon":"dikey","oran":0.42,"a":"ses"},"gizli":[]}'],
  ])('%s gives the default layout as a whole', (_name, text) => {
    expect(parseLayout(text)).toEqual(defaultLayout());
  });

  it('uses a valid model as stored, without range checks on oran', () => {
    expect(parseLayout(custom)).toEqual(JSON.parse(custom));
    expect(serializeLayout(parseLayout(custom))).toBe(custom);
  });

  it('stores the default as compact text in the fixed key order', () => {
    expect(serializeLayout(defaultLayout())).toBe(DEFAULT_TEXT);
  });

  it('writes keys in storage order whatever order the objects were built in', () => {
    const scrambled = {
      gizli: ['ses'],
      orta: { b: 'ses', a: 'mesajlar', oran: 0.5, yon: 'yatay' },
      sag: 150,
      sol: 260,
    } as unknown as Yerlesim;
    expect(serializeLayout(scrambled)).toBe(
      '{"sol":260,"sag":150,"orta":{"yon":"yatay","oran":0.5,"a":"mesajlar","b":"ses"},"gizli":["ses"]}',
    );
  });
});

describe('geometry', () => {
  it('lays out the default at 1200 x 800', () => {
    const g = computeGeometry(fullTree(defaultLayout(), 1200), 1200, 800);
    expect(g.rects).toEqual({
      kanallar: { x: 0, y: 0, w: 220, h: 800 },
      ses: { x: 228, y: 0, w: 744, h: 333 },
      mesajlar: { x: 228, y: 341, w: 744, h: 459 },
      uyeler: { x: 980, y: 0, w: 220, h: 800 },
    });
    expect(g.splitters.map((s) => [s.yol, s.yon, s.rect])).toEqual([
      ['', 'yatay', { x: 220, y: 0, w: 8, h: 800 }],
      ['b', 'yatay', { x: 972, y: 0, w: 8, h: 800 }],
      ['ba', 'dikey', { x: 228, y: 333, w: 744, h: 8 }],
    ]);
  });

  it.each([300, 360, 180])(
    'a %i px container narrower than the minimums shares it in proportion without overlap',
    (width) => {
      const { rects } = computeGeometry(fullTree(defaultLayout(), width), width, 600);
      const [left, middle, right] = [rects.kanallar!, rects.ses!, rects.uyeler!];
      expect(left.x).toBe(0);
      expect(middle.x).toBe(left.x + left.w + 8);
      expect(right.x).toBe(middle.x + middle.w + 8);
      expect(right.x + right.w).toBe(width);
      // Each side's share follows its minimum: the channel list takes 120 of 368.
      expect(left.w).toBe(Math.round(((width - 8) * 120) / 368));
    },
  );

  it.each([
    ['ses hidden', ['ses'], ['kanallar', 'mesajlar', 'uyeler']],
    ['mesajlar hidden', ['mesajlar'], ['kanallar', 'ses', 'uyeler']],
    ['both hidden', ['ses', 'mesajlar'], ['bos', 'kanallar', 'uyeler']],
    ['both hidden, other order', ['mesajlar', 'ses'], ['bos', 'kanallar', 'uyeler']],
  ] as const)('with %s only the shown panels get rectangles', (_n, gizli, shown) => {
    const g = computeGeometry(fullTree(layout({ gizli: [...gizli] }), 1200), 1200, 800);
    expect(Object.keys(g.rects).sort()).toEqual([...shown].sort());
    const middle = g.rects[shown.find((s) => s !== 'kanallar' && s !== 'uyeler')!]!;
    expect(middle).toEqual({ x: 228, y: 0, w: 744, h: 800 });
    expect(g.splitters.map((s) => s.yol)).toEqual(['', 'b']);
  });

  it.each([
    ['a leaf', 'ses', 'yatay', 120],
    ['a split along its direction', split('yatay', 0.5, 'ses', 'mesajlar'), 'yatay', 248],
    ['a split across its direction', split('dikey', 0.5, 'ses', 'mesajlar'), 'yatay', 120],
    ['the full default tree', fullTree(defaultLayout(), 1000), 'yatay', 376],
    ['the full wide tree', fullTree(layout({ orta: WIDE_ARRANGEMENT }), 1000), 'yatay', 504],
  ] as [string, TamDugum, 'yatay' | 'dikey', number][])('minimum length of %s', (_n, node, yon, min) => {
    expect(minLength(node, yon)).toBe(min);
  });

  it.each([
    ['the ratio', 1000, 120, 120, 0.3, 300],
    ['a side at its minimum', 1000, 120, 120, 0.05, 120],
    ['the other side at its minimum', 1000, 120, 248, 0.9, 752],
    ['too little room, by minimums', 180, 120, 240, 0.9, 60],
    ['half rounded', 189, 120, 120, 0.5, 95],
  ])('dividing a length: %s', (_n, available, minA, minB, oran, a) => {
    expect(divideLength(available, minA, minB, oran)).toBe(a);
  });

  it.each([
    ['', 22],
    ['b', 71],
    ['ba', 42],
    ['bb', 50],
    ['x', 50],
  ])('aria value of path %j', (yol, value) => {
    expect(percentAt(fullTree(defaultLayout(), 1000), yol)).toBe(value);
  });
});

describe('resizing', () => {
  const W = 1200;
  const H = 800;
  const resizeTo = (m: Yerlesim, yol: string, x: number, y: number) => {
    const record = computeGeometry(fullTree(m, W), W, H).splitters.find((s) => s.yol === yol)!;
    return resizeSplit(m, W, H, record, wantedLength(record, x, y));
  };

  it.each([
    ['to the pointer', 304, 300],
    ['clamped to the panel minimum', 20, 120],
    ['clamped by the minimum of the rest', 1190, 944],
  ])('the channel list is resized %s and stores pixels', (_n, x, sol) => {
    expect(resizeTo(defaultLayout(), '', x, 0)).toEqual(layout({ sol }));
  });

  it.each([
    ['to the pointer', 880, 316],
    ['clamped to the panel minimum', 1199, 120],
    ['clamped by the middle minimum', 250, 844],
  ])('the member list is resized %s', (_n, x, sag) => {
    expect(resizeTo(defaultLayout(), 'b', x, 0)).toEqual(layout({ sag }));
  });

  it.each([
    ['', 200],
    ['b', 200],
  ])('splitter %j in a window narrower than the minimums stores a width the next start accepts', (yol, x) => {
    const narrow = 300;
    const record = computeGeometry(fullTree(defaultLayout(), narrow), narrow, H).splitters.find((s) => s.yol === yol)!;
    const m = resizeSplit(defaultLayout(), narrow, H, record, wantedLength(record, x, 0));
    expect(Math.min(m.sol, m.sag)).toBe(120);
    expect(parseLayout(serializeLayout(m))).toEqual(m);
  });

  it('a middle split stores its new ratio in orta', () => {
    expect(resizeTo(defaultLayout(), 'ba', 0, 404)).toEqual(layout({ orta: split('dikey', 400 / 792, 'ses', 'mesajlar') }));
    expect(resizeTo(defaultLayout(), 'ba', 0, 790).orta).toEqual(split('dikey', 672 / 792, 'ses', 'mesajlar'));
  });

  it('a middle split of a hidden arrangement leaves orta alone', () => {
    const m = layout({ gizli: ['ses'] });
    const record = { yol: 'ba', yon: 'dikey' as const, parent: { x: 228, y: 0, w: 744, h: 800 }, minA: 120, minB: 120, rect: { x: 228, y: 300, w: 744, h: 8 } };
    expect(resizeSplit(m, W, H, record, 200)).toBe(m);
  });
});

describe('moving a panel onto another', () => {
  it.each([
    ['orta', split('dikey', 0.42, 'mesajlar', 'ses')],
    ['sol', split('yatay', 0.5, 'ses', 'mesajlar')],
    ['sag', split('yatay', 0.5, 'mesajlar', 'ses')],
    ['ust', split('dikey', 0.5, 'ses', 'mesajlar')],
    ['alt', split('dikey', 0.5, 'mesajlar', 'ses')],
  ] as [Bolge, Dugum][])('ses dropped on the %s of mesajlar', (zone, orta) => {
    expect(applyMove(defaultLayout(), 'ses', 'mesajlar', zone)).toEqual(layout({ orta }));
  });

  it.each([
    ['onto itself', 'ses', 'ses', {}],
    ['onto a fixed panel', 'ses', 'uyeler', {}],
    ['from a fixed panel', 'kanallar', 'ses', {}],
    ['while a panel is hidden', 'ses', 'mesajlar', { gizli: ['mesajlar'] }],
  ] as [string, string, string, Partial<Yerlesim>][])('nothing changes %s', (_n, from, onto, over) => {
    const m = layout(over);
    expect(applyMove(m, from, onto, 'sol')).toBe(m);
  });

  it.each([
    [110, 100, 'sol'],
    [490, 100, 'sag'],
    [300, 10, 'ust'],
    [300, 190, 'alt'],
    [300, 100, 'orta'],
    [180, 40, 'sol'], // equal fractions: the earlier edge
    [212, 100, 'orta'], // exactly 0.28 is not an edge
    [211, 100, 'sol'],
  ] as [number, number, Bolge][])('the zone at (%i, %i) is %s', (x, y, zone) => {
    expect(zoneOf({ x: 100, y: 0, w: 400, h: 200 }, x, y)).toBe(zone);
  });

  it.each([
    ['sol', { x: 10, y: 20, w: 151, h: 101 }],
    ['sag', { x: 160, y: 20, w: 151, h: 101 }],
    ['ust', { x: 10, y: 20, w: 301, h: 51 }],
    ['alt', { x: 10, y: 70, w: 301, h: 51 }],
    ['orta', { x: 10, y: 20, w: 301, h: 101 }],
  ] as [Bolge, object][])('the preview of %s', (zone, rect) => {
    expect(previewRect({ x: 10, y: 20, w: 301, h: 101 }, zone)).toEqual(rect);
  });
});

describe('bringing forward and sending back', () => {
  const NARROW = 1555; // 1555 - 440 - 16 = 1099
  const WIDE = 1556;

  it.each([
    ['narrow: the other panel is hidden', {}, 'ses', NARROW, { gizli: ['mesajlar'] }],
    ['narrow: shown from the back', { gizli: ['ses'] }, 'ses', NARROW, { gizli: ['mesajlar'] }],
    ['wide: the default stacking widens', { gizli: ['ses'] }, 'ses', WIDE, { gizli: [], orta: WIDE_ARRANGEMENT }],
    ['wide: a resized stacking stays', { gizli: ['ses'], orta: split('dikey', 0.5, 'ses', 'mesajlar') }, 'ses', WIDE, { gizli: [], orta: split('dikey', 0.5, 'ses', 'mesajlar') }],
    ['wide: another hidden panel keeps the arrangement', { gizli: ['ses', 'mesajlar'] }, 'mesajlar', WIDE, { gizli: ['ses'] }],
    ['wide: wider side panels make it narrow', { sol: 300, gizli: ['ses'] }, 'ses', WIDE, { sol: 300, gizli: ['mesajlar'] }],
  ] as [string, Partial<Yerlesim>, 'ses' | 'mesajlar', number, Partial<Yerlesim>][])('%s', (_n, over, id, width, expected) => {
    expect(bringForward(layout(over), id, width)).toEqual(layout(expected));
  });

  it('sends a panel back once and leaving voice hides only ses', () => {
    const m = sendBack(sendBack(defaultLayout(), 'mesajlar'), 'mesajlar');
    expect(m.gizli).toEqual(['mesajlar']);
    expect(sendBack(m, 'ses').gizli).toEqual(['mesajlar', 'ses']);
    expect(afterLeavingVoice(layout({ gizli: ['mesajlar'] })).gizli).toEqual(['ses']);
  });
});

describe('opening channels', () => {
  const text = (active: boolean) => ({ kind: 'text', active, inMyRoom: false });
  const voice = (inMyRoom: boolean) => ({ kind: 'voice', active: true, inMyRoom });

  it.each([
    ['the open text channel hides its panel', text(true), {}, false, ['mesajlar'], false],
    ['the open text channel comes back when hidden', text(true), { gizli: ['mesajlar'] }, false, ['ses'], false],
    ['another text channel is shown and selected', text(false), {}, false, ['ses'], true],
    ['a direct message counts as text', { kind: 'dm', active: false, inMyRoom: false }, {}, false, ['ses'], true],
    ['my voice room hides its panel', voice(true), {}, false, ['ses'], false],
    ['another voice room is shown and selected', voice(false), { gizli: ['ses'] }, false, ['mesajlar'], true],
    ['with settings open the open channel is brought forward', text(true), {}, true, ['ses'], false],
    ['with settings open another channel is selected', text(false), {}, true, ['ses'], true],
  ] as [string, { kind: string; active: boolean; inMyRoom: boolean }, Partial<Yerlesim>, boolean, string[], boolean][])(
    'by click: %s',
    (_n, channel, over, settings, gizli, select) => {
      const r = openChannelByClick(layout(over), channel, 1200, settings);
      expect(r.model.gizli).toEqual(gizli);
      expect(r.select).toBe(select);
    },
  );

  it.each([
    ['on a fixed panel', 'kanallar', 'orta', text(false), {}, {}, false],
    ['on the placeholder', 'bos', 'orta', voice(false), { gizli: ['ses', 'mesajlar'] }, { gizli: ['mesajlar'] }, true],
    ['on the settings overlay', 'ayarlar', 'sol', text(false), {}, { gizli: ['ses'] }, true],
    ['on the centre of the other panel', 'ses', 'orta', text(false), {}, { gizli: ['ses'] }, true],
    ['on an edge of its own panel', 'mesajlar', 'sol', text(true), { gizli: ['ses'] }, { gizli: ['ses'] }, false],
    ['below the other panel', 'ses', 'alt', text(false), { gizli: ['mesajlar'] }, { orta: split('dikey', 0.5, 'ses', 'mesajlar'), gizli: [] }, true],
    ['above the other panel', 'ses', 'ust', text(false), {}, { orta: split('dikey', 0.5, 'mesajlar', 'ses') }, true],
    ['right of the other panel', 'mesajlar', 'sag', voice(true), {}, { orta: split('yatay', 0.5, 'mesajlar', 'ses') }, false],
    ['left of the other panel', 'mesajlar', 'sol', voice(false), { gizli: ['ses'] }, { orta: split('yatay', 0.5, 'ses', 'mesajlar'), gizli: [] }, true],
  ] as [string, string, Bolge, { kind: string; active: boolean; inMyRoom: boolean }, Partial<Yerlesim>, Partial<Yerlesim>, boolean][])(
    'by drop %s',
    (_n, target, zone, channel, over, expected, select) => {
      const r = applyChannelDrop(layout(over), target, zone, channel);
      expect(r.model).toEqual(layout({ ...over, ...expected }));
      expect(r.select).toBe(select);
    },
  );
});

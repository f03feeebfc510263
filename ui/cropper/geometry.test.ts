import { describe, expect, it } from 'vitest';
import {
  KINDS,
  arrowPan,
  clampView,
  coverScale,
  initialView,
  keyZoom,
  pan,
  sourceRect,
  wheelZoom,
  zoomAbout,
  zoomAboutCentre,
  zoomLevel,
  zoomToLevel,
  type CropKind,
  type Stage,
  type View,
} from './geometry';

function stage(kind: CropKind, width: number, height: number): Stage {
  return { image: { width, height }, frame: KINDS[kind].frame };
}

function close(view: View, expected: View) {
  expect(view.olcek).toBeCloseTo(expected.olcek, 9);
  expect(view.x).toBeCloseTo(expected.x, 9);
  expect(view.y).toBeCloseTo(expected.y, 9);
}

describe('kinds', () => {
  it.each([
    ['avatar', 256, 256, 256, 256],
    ['banner', 480, 160, 960, 320],
  ] as const)('%s: frame %i×%i, output %i×%i', (kind, fw, fh, ow, oh) => {
    expect(KINDS[kind]).toEqual({ frame: { width: fw, height: fh }, output: { width: ow, height: oh } });
  });
});

describe('initial view: cover scale, centred', () => {
  // kind, image w × h, scale, x, y
  const rows: [CropKind, number, number, number, number, number][] = [
    ['avatar', 1000, 500, 0.512, -128, 0],
    ['avatar', 500, 1000, 0.512, 0, -128],
    ['avatar', 256, 256, 1, 0, 0],
    ['avatar', 64, 32, 8, -128, 0],
    ['banner', 100, 100, 4.8, 0, -160],
    ['banner', 1920, 1080, 0.25, -0, -(1080 * 0.25 - 160) / 2],
    ['banner', 300, 50, 3.2, -(300 * 3.2 - 480) / 2, 0],
  ];
  it.each(rows)('%s %i×%i starts at scale %f, x %f, y %f', (kind, w, h, olcek, x, y) => {
    const s = stage(kind, w, h);
    expect(coverScale(s)).toBeCloseTo(olcek, 9);
    close(initialView(s), { olcek, x, y });
    expect(zoomLevel(s, initialView(s))).toBeCloseTo(1, 9);
  });
});

describe('clamp keeps the image over the whole frame', () => {
  const s = stage('avatar', 1000, 500); // m = 0.512, range 0.512 .. 2.048
  // input view, clamped view
  const rows: [View, View][] = [
    [{ olcek: 0.1, x: 0, y: 0 }, { olcek: 0.512, x: 0, y: 0 }],
    [{ olcek: 10, x: 0, y: 0 }, { olcek: 2.048, x: 0, y: 0 }],
    [{ olcek: 0.512, x: 50, y: 30 }, { olcek: 0.512, x: 0, y: 0 }],
    [{ olcek: 0.512, x: -1000, y: -1000 }, { olcek: 0.512, x: 256 - 512, y: 0 }],
    [{ olcek: 1, x: -900, y: -300 }, { olcek: 1, x: -744, y: -244 }],
    [{ olcek: 1, x: -10, y: -20 }, { olcek: 1, x: -10, y: -20 }],
  ];
  it.each(rows)('%j → %j', (input, expected) => {
    close(clampView(s, input), expected);
  });
});

describe('pan', () => {
  it('dragging far to the right stops with the left edge at the frame', () => {
    const s = stage('avatar', 1000, 500);
    const v = pan(s, initialView(s), 5000, 0);
    close(v, { olcek: 0.512, x: 0, y: 0 });
  });

  it.each([
    // dx, dy from the initial 1000×500 avatar view (x -128), expected x, y
    [10, 0, -118, 0],
    [-10, 0, -138, 0],
    [-5000, 0, -256, 0],
    [0, 40, -128, 0],
    [0, -40, -128, 0],
  ])('by (%i, %i) gives x %i, y %i', (dx, dy, x, y) => {
    const s = stage('avatar', 1000, 500);
    close(pan(s, initialView(s), dx, dy), { olcek: 0.512, x, y });
  });
});

describe('zoom', () => {
  it('keeps the image point under the pointer in place', () => {
    const s = stage('avatar', 1000, 1000); // m = 0.256
    const start: View = { olcek: 0.5, x: -200, y: -100 };
    const px = 100;
    const py = 60;
    const imageX = (px - start.x) / start.olcek;
    const imageY = (py - start.y) / start.olcek;
    const v = zoomAbout(s, start, 1.1, px, py);
    expect(v.olcek).toBeCloseTo(0.55, 9);
    expect((px - v.x) / v.olcek).toBeCloseTo(imageX, 9);
    expect((py - v.y) / v.olcek).toBeCloseTo(imageY, 9);
  });

  it('cannot zoom out below the cover scale or in beyond four times it', () => {
    const s = stage('banner', 100, 100);
    let v = initialView(s);
    v = zoomAboutCentre(s, v, 1 / 1.1);
    expect(v.olcek).toBeCloseTo(4.8, 9);
    for (let i = 0; i < 40; i++) v = zoomAboutCentre(s, v, 1.1);
    expect(v.olcek).toBeCloseTo(19.2, 9);
    expect(zoomLevel(s, v)).toBeCloseTo(4, 9);
  });

  it('the clamp moves the point when zooming out near an edge', () => {
    const s = stage('avatar', 1000, 1000);
    // Zoomed in with the image's right part showing; zooming back to cover must re-cover the frame.
    const v = zoomAbout(s, { olcek: 1, x: -744, y: -744 }, 0.256, 0, 0);
    close(v, { olcek: 0.256, x: 0, y: 0 });
  });

  it.each([
    [1, 0.512],
    [2, 1.024],
    [4, 2.048],
    [9, 2.048],
    [0.2, 0.512],
  ])('slider level %f sets the scale %f about the centre', (level, olcek) => {
    const s = stage('avatar', 1000, 500);
    const v = zoomToLevel(s, initialView(s), level);
    expect(v.olcek).toBeCloseTo(olcek, 9);
    // The centre of the frame still shows the centre of the image.
    expect((128 - v.x) / v.olcek).toBeCloseTo(500, 6);
    expect((128 - v.y) / v.olcek).toBeCloseTo(250, 6);
  });
});

describe('source rectangle', () => {
  it.each([
    // kind, image, view, expected rect
    ['avatar', 1000, 500, null, { left: 250, top: 0, width: 500, height: 500 }],
    ['banner', 100, 100, null, { left: 0, top: 100 / 3, width: 100, height: 100 / 3 }],
    ['avatar', 1000, 1000, { olcek: 1, x: -744, y: -10 }, { left: 744, top: 10, width: 256, height: 256 }],
    ['banner', 1920, 1080, { olcek: 0.5, x: -100, y: -60 }, { left: 200, top: 120, width: 960, height: 320 }],
  ] as const)('%s %i×%i at %j', (kind, w, h, view, rect) => {
    const s = stage(kind, w, h);
    const r = sourceRect(s, view ?? initialView(s));
    expect(r.left).toBeCloseTo(rect.left, 9);
    expect(r.top).toBeCloseTo(rect.top, 9);
    expect(r.width).toBeCloseTo(rect.width, 9);
    expect(r.height).toBeCloseTo(rect.height, 9);
  });

  it('never reaches outside the image, even through rounding', () => {
    const s = stage('avatar', 3, 7);
    // A scale a rounding error below cover, at the far edge.
    const v: View = { olcek: 256 / 3 - 1e-12, x: -(7 * (256 / 3)) + 256 - 1e-9, y: 0 };
    const r = sourceRect(s, v);
    expect(r.width).toBeLessThanOrEqual(3);
    expect(r.left).toBeGreaterThanOrEqual(0);
    expect(r.left + r.width).toBeLessThanOrEqual(3);
    expect(r.top + r.height).toBeLessThanOrEqual(7);
  });
});

describe('keys and wheel', () => {
  it.each([
    ['ArrowLeft', { dx: 10, dy: 0 }],
    ['ArrowRight', { dx: -10, dy: 0 }],
    ['ArrowUp', { dx: 0, dy: 10 }],
    ['ArrowDown', { dx: 0, dy: -10 }],
    ['a', null],
    ['Enter', null],
  ])('%s pans %j', (key, step) => {
    expect(arrowPan(key)).toEqual(step);
  });

  it.each([
    ['+', 1.1],
    ['=', 1.1],
    ['-', 1 / 1.1],
    ['0', null],
    ['ArrowUp', null],
  ])('%s zooms by %s', (key, factor) => {
    expect(keyZoom(key)).toBe(factor);
  });

  it.each([
    [-3, 1.1],
    [120, 1 / 1.1],
    [0, null],
  ])('wheel delta %i zooms by %s', (delta, factor) => {
    expect(wheelZoom(delta)).toBe(factor);
  });
});

// The cropper's arithmetic, kept free of the DOM so every rule is checked by
// table tests: the frame and output of each kind, the cover scale, the clamp
// that keeps the image over the whole frame, pan, zoom about a point and the
// source rectangle that the output is drawn from.

export type CropKind = 'avatar' | 'banner';

export interface Size {
  readonly width: number;
  readonly height: number;
}

export interface KindSizes {
  /** The on-screen frame, in screen pixels. */
  readonly frame: Size;
  /** The PNG that saving produces, in pixels. */
  readonly output: Size;
}

export const KINDS: Readonly<Record<CropKind, KindSizes>> = {
  avatar: { frame: { width: 256, height: 256 }, output: { width: 256, height: 256 } },
  banner: { frame: { width: 480, height: 160 }, output: { width: 960, height: 320 } },
};

/** How far the image may be enlarged beyond the cover scale. */
export const MAX_ZOOM = 4;
/** One wheel notch or one "+" press. */
export const ZOOM_STEP = 1.1;
/** One arrow key press, in screen pixels. */
export const PAN_STEP = 10;

/**
 * `olcek`: screen pixels per image pixel; `x`, `y`: the image's top left corner
 * relative to the frame's top left corner, in screen pixels (never positive).
 */
export interface View {
  readonly olcek: number;
  readonly x: number;
  readonly y: number;
}

/** The decoded image and the frame it is placed in. */
export interface Stage {
  readonly image: Size;
  readonly frame: Size;
}

export interface Rect {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

/** The smallest scale at which the image covers the frame. */
export function coverScale({ image, frame }: Stage): number {
  return Math.max(frame.width / image.width, frame.height / image.height);
}

function within(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

/** The view limited so that the image always covers the frame. */
export function clampView(stage: Stage, view: View): View {
  const m = coverScale(stage);
  const olcek = within(view.olcek, m, MAX_ZOOM * m);
  return {
    olcek,
    x: within(view.x, stage.frame.width - stage.image.width * olcek, 0),
    y: within(view.y, stage.frame.height - stage.image.height * olcek, 0),
  };
}

/** Cover scale, centred. */
export function initialView(stage: Stage): View {
  const m = coverScale(stage);
  return clampView(stage, {
    olcek: m,
    x: -(stage.image.width * m - stage.frame.width) / 2,
    y: -(stage.image.height * m - stage.frame.height) / 2,
  });
}

export function pan(stage: Stage, view: View, dx: number, dy: number): View {
  return clampView(stage, { olcek: view.olcek, x: view.x + dx, y: view.y + dy });
}

/** Zooms by `factor` keeping the image point under (px, py) of the frame in place, unless the clamp moves it. */
export function zoomAbout(stage: Stage, view: View, factor: number, px: number, py: number): View {
  const m = coverScale(stage);
  const olcek = within(view.olcek * factor, m, MAX_ZOOM * m);
  const r = olcek / view.olcek;
  return clampView(stage, { olcek, x: px - (px - view.x) * r, y: py - (py - view.y) * r });
}

/** The slider's position: scale over cover scale, 1 to 4. */
export function zoomLevel(stage: Stage, view: View): number {
  return view.olcek / coverScale(stage);
}

/** Sets the zoom to `level` times the cover scale, about the frame's centre. */
export function zoomToLevel(stage: Stage, view: View, level: number): View {
  const target = level * coverScale(stage);
  return zoomAbout(stage, view, target / view.olcek, stage.frame.width / 2, stage.frame.height / 2);
}

/** The frame's centre, the point that keys and the slider zoom about. */
export function zoomAboutCentre(stage: Stage, view: View, factor: number): View {
  return zoomAbout(stage, view, factor, stage.frame.width / 2, stage.frame.height / 2);
}

/**
 * The framed region in image pixels. Rounding in the clamp can leave it a hair
 * outside the image, which would draw a transparent seam, so it is kept inside.
 */
export function sourceRect(stage: Stage, view: View): Rect {
  const width = Math.min(stage.frame.width / view.olcek, stage.image.width);
  const height = Math.min(stage.frame.height / view.olcek, stage.image.height);
  return {
    left: within(-view.x / view.olcek, 0, stage.image.width - width),
    top: within(-view.y / view.olcek, 0, stage.image.height - height),
    width,
    height,
  };
}

/** What an arrow key does: the arrows move the visible window over the image. */
export function arrowPan(key: string): { dx: number; dy: number } | null {
  switch (key) {
    case 'ArrowLeft':
      return { dx: PAN_STEP, dy: 0 };
    case 'ArrowRight':
      return { dx: -PAN_STEP, dy: 0 };
    case 'ArrowUp':
      return { dx: 0, dy: PAN_STEP };
    case 'ArrowDown':
      return { dx: 0, dy: -PAN_STEP };
    default:
      return null;
  }
}

/** The zoom factor of a key, or null for keys that do not zoom. */
export function keyZoom(key: string): number | null {
  if (key === '+' || key === '=') return ZOOM_STEP;
  if (key === '-') return 1 / ZOOM_STEP;
  return null;
}

/** The zoom factor of a wheel turn: up (negative delta) zooms in; no vertical turn, no zoom. */
export function wheelZoom(deltaY: number): number | null {
  if (deltaY < 0) return ZOOM_STEP;
  if (deltaY > 0) return 1 / ZOOM_STEP;
  return null;
}

// The cropper's only contact with image decoding and canvases. The browser
// implementation sits here; tests hand the component a fake with the same shape.
import type { Rect, Size } from './geometry';

export interface DecodedImage {
  readonly width: number;
  readonly height: number;
  readonly source: CanvasImageSource;
  /** Releases the decoded pixels. */
  close(): void;
}

/** The part of a 2D context the output drawing uses. */
export interface DrawingContext {
  imageSmoothingEnabled: boolean;
  imageSmoothingQuality: ImageSmoothingQuality;
  drawImage(
    image: CanvasImageSource,
    sx: number,
    sy: number,
    sw: number,
    sh: number,
    dx: number,
    dy: number,
    dw: number,
    dh: number,
  ): void;
}

/** The part of a canvas element the output drawing uses. */
export interface OutputCanvas {
  width: number;
  height: number;
  getContext(kind: '2d'): DrawingContext | null;
  toBlob(callback: (blob: Blob | null) => void, type?: string): void;
}

export interface Raster {
  /** Rejects when the platform cannot decode the file. */
  decode(file: Blob): Promise<DecodedImage>;
  createCanvas(): OutputCanvas;
  /** A temporary address for showing the file, and its release. */
  objectUrl(file: Blob): string;
  revokeObjectUrl(url: string): void;
}

/** Why an output could not be made: no 2D context, or the encoder gave nothing. */
export class RenderFailure extends Error {
  constructor(readonly stage: 'canvas' | 'blob') {
    super(stage);
    this.name = 'RenderFailure';
  }
}

/** Draws `source` of the image over the whole output canvas and encodes it as PNG. */
export async function renderPng(raster: Raster, image: DecodedImage, source: Rect, output: Size): Promise<Uint8Array> {
  const canvas = raster.createCanvas();
  canvas.width = output.width;
  canvas.height = output.height;
  const context = canvas.getContext('2d');
  if (!context) throw new RenderFailure('canvas');
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  context.drawImage(image.source, source.left, source.top, source.width, source.height, 0, 0, output.width, output.height);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new RenderFailure('blob');
  return new Uint8Array(await blob.arrayBuffer());
}

export const browserRaster: Raster = {
  async decode(file) {
    const bitmap = await createImageBitmap(file);
    return { width: bitmap.width, height: bitmap.height, source: bitmap, close: () => bitmap.close() };
  },
  createCanvas: () => document.createElement('canvas') as OutputCanvas,
  objectUrl: (file) => URL.createObjectURL(file),
  revokeObjectUrl: (url) => URL.revokeObjectURL(url),
};

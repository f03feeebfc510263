import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { StrictMode } from 'react';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Cropper, cropperOnScreen } from './Cropper';
import type { CropKind } from './geometry';
import type { DecodedImage, DrawingContext, OutputCanvas, Raster } from './raster';

// jsdom has no PointerEvent; a mouse event with a pointer id is all the cropper reads.
const hadPointerEvent = 'PointerEvent' in window;
beforeAll(() => {
  if (!hadPointerEvent) {
    class TestPointerEvent extends MouseEvent {
      readonly pointerId: number;
      constructor(type: string, init: PointerEventInit = {}) {
        super(type, init);
        this.pointerId = init.pointerId ?? 1;
      }
    }
    (window as unknown as { PointerEvent: unknown }).PointerEvent = TestPointerEvent;
  }
});
afterAll(() => {
  if (!hadPointerEvent) delete (window as unknown as { PointerEvent?: unknown }).PointerEvent;
});

// jsdom's Blob cannot be read back; the webview's can.
function pngBlob(): Blob {
  return { arrayBuffer: async () => new Uint8Array([137, 80, 78, 71]).buffer } as unknown as Blob;
}

interface Draw {
  readonly args: number[];
  readonly smoothing: boolean;
  readonly quality: string;
  readonly size: [number, number];
}

/** A raster whose decoding, contexts and encoder each test scripts. */
function fakeRaster(
  options: {
    size?: [number, number];
    decode?: 'fails' | 'empty';
    contexts?: boolean[];
    blobs?: ('ok' | 'none' | 'held')[];
  } = {},
) {
  const [width, height] = options.size ?? [1000, 500];
  const contexts = [...(options.contexts ?? [])];
  const blobs = [...(options.blobs ?? [])];
  const log = {
    urls: [] as string[],
    revoked: [] as string[],
    closed: 0,
    draws: [] as Draw[],
    types: [] as (string | undefined)[],
    held: [] as (() => void)[],
  };
  const source = { fake: 'bitmap' } as unknown as CanvasImageSource;
  const raster: Raster = {
    decode: () => {
      if (options.decode === 'fails') return Promise.reject(new Error('undecodable'));
      const [w, h] = options.decode === 'empty' ? [0, 0] : [width, height];
      const image: DecodedImage = { width: w, height: h, source, close: () => void log.closed++ };
      return Promise.resolve(image);
    },
    createCanvas: () => {
      const canvas: OutputCanvas = {
        width: 300,
        height: 150,
        getContext: () => {
          if (contexts.length > 0 && !contexts.shift()) return null;
          const context: DrawingContext = {
            imageSmoothingEnabled: false,
            imageSmoothingQuality: 'low',
            drawImage(image: CanvasImageSource, ...args: number[]) {
              expect(image).toBe(source);
              log.draws.push({
                args,
                smoothing: context.imageSmoothingEnabled,
                quality: context.imageSmoothingQuality,
                size: [canvas.width, canvas.height],
              });
            },
          };
          return context;
        },
        toBlob: (callback, type) => {
          log.types.push(type);
          const how = blobs.shift() ?? 'ok';
          const deliver = () => callback(how === 'none' ? null : pngBlob());
          if (how === 'held') log.held.push(deliver);
          else deliver();
        },
      };
      return canvas;
    },
    objectUrl: () => {
      const url = `blob:test/${log.urls.length + 1}`;
      log.urls.push(url);
      return url;
    },
    revokeObjectUrl: (url) => void log.revoked.push(url),
  };
  return { raster, log };
}

function mount(kind: CropKind, raster: Raster) {
  const onDone = vi.fn();
  const onCancel = vi.fn();
  const onError = vi.fn();
  const file = new Blob(['x'], { type: 'image/png' });
  const view = render(
    <StrictMode>
      <Cropper file={file} kind={kind} onDone={onDone} onCancel={onCancel} onError={onError} raster={raster} />
    </StrictMode>,
  );
  return { onDone, onCancel, onError, view, user: userEvent.setup() };
}

async function shown() {
  return screen.findByRole('dialog', { name: 'Görseli yerleştir' });
}

function frame(dialog: HTMLElement) {
  return dialog.querySelector<HTMLElement>('.kirpici-cerceve')!;
}

/** Scale, x, y as the picture is drawn. */
function drawnView(dialog: HTMLElement, imageWidth: number) {
  const img = dialog.querySelector<HTMLImageElement>('img')!;
  const match = /translate\((-?[\d.e-]+)px, (-?[\d.e-]+)px\)/.exec(img.style.transform);
  expect(match).not.toBeNull();
  return { olcek: parseFloat(img.style.width) / imageWidth, x: Number(match![1]), y: Number(match![2]) };
}

function slider() {
  return screen.getByRole('slider', { name: 'Yakınlık' }) as HTMLInputElement;
}

describe('opening', () => {
  it('an undecodable file shows nothing, reports the open error and cancels', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { raster } = fakeRaster({ decode: 'fails' });
    const { onError, onCancel, onDone } = mount('avatar', raster);
    await waitFor(() => expect(onCancel).toHaveBeenCalledTimes(1));
    expect(warn).toHaveBeenCalledWith('Gorsel cozulemedi:', expect.any(Error));
    expect(onError).toHaveBeenCalledWith('Görsel açılamadı. PNG, JPEG ya da GIF seç.');
    expect(onDone).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('an image without pixels counts as undecodable', async () => {
    const { raster, log } = fakeRaster({ decode: 'empty' });
    const { onError, onCancel } = mount('banner', raster);
    await waitFor(() => expect(onCancel).toHaveBeenCalledTimes(1));
    expect(onError).toHaveBeenCalledWith('Görsel açılamadı. PNG, JPEG ya da GIF seç.');
    expect(log.closed).toBeGreaterThan(0);
  });

  it.each([
    ['avatar', [1000, 500], 256, 256, { olcek: 0.512, x: -128, y: 0 }, true],
    ['banner', [100, 100], 480, 160, { olcek: 4.8, x: 0, y: -160 }, false],
  ] as const)('%s: frame, initial view and guide', async (kind, size, fw, fh, initial, guide) => {
    const { raster, log } = fakeRaster({ size: [...size] });
    mount(kind, raster);
    const dialog = await shown();
    expect(frame(dialog).style.width).toBe(`${fw}px`);
    expect(frame(dialog).style.height).toBe(`${fh}px`);
    const v = drawnView(dialog, size[0]);
    expect(v.olcek).toBeCloseTo(initial.olcek, 9);
    expect(v.x).toBeCloseTo(initial.x, 9);
    expect(v.y).toBeCloseTo(initial.y, 9);
    expect(dialog.querySelector('img')!.getAttribute('src')).toBe(log.urls[log.urls.length - 1]);
    expect(dialog.querySelector('.kirpici-daire') !== null).toBe(guide);
    expect(Number(slider().value)).toBe(1);
    expect(slider()).toHaveAttribute('min', '1');
    expect(slider()).toHaveAttribute('max', '4');
    expect(slider()).toHaveAttribute('step', '0.01');
    expect(screen.getByText('Sürükle, tekerlekle yakınlaştır. Oklar kaydırır, + ve − yakınlaştırır.')).toBeInTheDocument();
    expect(cropperOnScreen()).toBe(true);
  });

  it('takes the focus once decoded and gives it back, releasing the address and the bitmap, on removal', async () => {
    const outside = document.createElement('button');
    document.body.append(outside);
    outside.focus();
    const { raster, log } = fakeRaster();
    const { view } = mount('avatar', raster);
    const dialog = await shown();
    await waitFor(() => expect(dialog).toHaveFocus());
    const revokedBefore = log.revoked.length;
    const closedBefore = log.closed;
    view.unmount();
    expect(outside).toHaveFocus();
    expect(log.revoked.length).toBe(revokedBefore + 1);
    expect(log.closed).toBe(closedBefore + 1);
    // Every address made was released.
    expect([...log.revoked].sort()).toEqual([...log.urls].sort());
    expect(cropperOnScreen()).toBe(false);
    outside.remove();
  });
});

describe('saving', () => {
  it.each([
    // kind, image size, expected source rectangle, output size
    ['avatar', [1000, 500], [250, 0, 500, 500], [256, 256]],
    ['banner', [100, 100], [0, 100 / 3, 100, 100 / 3], [960, 320]],
  ] as const)('%s: draws the framed region over the whole output and hands over the PNG', async (kind, size, rect, out) => {
    const { raster, log } = fakeRaster({ size: [...size] });
    const { onDone, onError, user } = mount(kind, raster);
    await shown();
    await user.click(screen.getByRole('button', { name: 'Kaydet' }));
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(onDone.mock.calls[0]![0]).toEqual(new Uint8Array([137, 80, 78, 71]));
    expect(log.draws).toHaveLength(1);
    const draw = log.draws[0]!;
    draw.args.slice(0, 4).forEach((value, i) => expect(value).toBeCloseTo(rect[i]!, 9));
    expect(draw.args.slice(4)).toEqual([0, 0, out[0], out[1]]);
    expect(draw.size).toEqual([out[0], out[1]]);
    expect(draw.smoothing).toBe(true);
    expect(draw.quality).toBe('high');
    expect(log.types).toEqual(['image/png']);
    expect(onError).not.toHaveBeenCalled();
  });

  it.each([
    ['no 2D context', { contexts: [false] }, 'Görsel yüklenemedi: canvas'],
    ['the encoder gives nothing', { blobs: ['none' as const] }, 'Görsel yüklenemedi: blob'],
  ])('%s: reports, stays open and saves again', async (_, script, text) => {
    const { raster } = fakeRaster(script);
    const { onDone, onError, user } = mount('avatar', raster);
    await shown();
    await user.click(screen.getByRole('button', { name: 'Kaydet' }));
    await waitFor(() => expect(onError).toHaveBeenCalledWith(text));
    expect(onDone).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Kaydet' }));
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
  });

  it('pressing Save twice quickly produces one output, and none after it succeeded', async () => {
    const { raster, log } = fakeRaster({ blobs: ['held'] });
    const { onDone, user } = mount('avatar', raster);
    await shown();
    const save = screen.getByRole('button', { name: 'Kaydet' });
    await user.click(save);
    await user.click(save);
    expect(log.draws).toHaveLength(1);
    act(() => log.held[0]!());
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    await user.click(save);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Enter' });
    await act(async () => {});
    expect(log.draws).toHaveLength(1);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('an output that finishes after the cropper went away is dropped', async () => {
    const { raster, log } = fakeRaster({ blobs: ['held'] });
    const { onDone, view, user } = mount('avatar', raster);
    await shown();
    await user.click(screen.getByRole('button', { name: 'Kaydet' }));
    view.unmount();
    await act(async () => log.held[0]!());
    expect(onDone).not.toHaveBeenCalled();
  });
});

describe('keys', () => {
  it('Escape cancels and goes no further', async () => {
    const { raster } = fakeRaster();
    const windowKeys = vi.fn();
    window.addEventListener('keydown', windowKeys);
    const { onCancel, user } = mount('avatar', raster);
    await shown();
    await user.click(slider());
    await user.keyboard('{Escape}');
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(windowKeys).not.toHaveBeenCalled();
    window.removeEventListener('keydown', windowKeys);
  });

  // key, expected change of scale factor, dx, dy from the 2000×2000 avatar view zoomed to level 2
  const rows: [string, number, number, number][] = [
    ['{ArrowLeft}', 1, 10, 0],
    ['{ArrowRight}', 1, -10, 0],
    ['{ArrowUp}', 1, 0, 10],
    ['{ArrowDown}', 1, 0, -10],
    ['+', 1.1, 0, 0],
    ['=', 1.1, 0, 0],
    ['-', 1 / 1.1, 0, 0],
    ['a', 1, 0, 0],
  ];
  it.each(rows)('%s on the cropper or the frame', async (key, factor, dx, dy) => {
    for (const target of ['dialog', 'frame'] as const) {
      const { raster } = fakeRaster({ size: [2000, 2000] });
      const { user, view } = mount('avatar', raster);
      const dialog = await shown();
      fireEvent.change(slider(), { target: { value: '2' } });
      const before = drawnView(dialog, 2000);
      if (target === 'frame') frame(dialog).focus();
      else dialog.focus();
      await user.keyboard(key);
      const after = drawnView(dialog, 2000);
      expect(after.olcek / before.olcek).toBeCloseTo(factor, 9);
      if (factor === 1) {
        expect(after.x - before.x).toBeCloseTo(dx, 9);
        expect(after.y - before.y).toBeCloseTo(dy, 9);
      } else {
        // Zoom about the frame's centre.
        expect((128 - after.x) / after.olcek).toBeCloseTo((128 - before.x) / before.olcek, 6);
      }
      view.unmount();
    }
  });

  it('Enter on the cropper saves; arrows and Enter on the buttons or slider do their own thing', async () => {
    const { raster, log } = fakeRaster({ size: [2000, 2000] });
    const { onDone, onCancel, user } = mount('avatar', raster);
    const dialog = await shown();
    fireEvent.change(slider(), { target: { value: '2' } });
    const before = drawnView(dialog, 2000);
    fireEvent.keyDown(screen.getByRole('button', { name: 'Vazgeç' }), { key: 'ArrowLeft' });
    fireEvent.keyDown(screen.getByRole('button', { name: 'Vazgeç' }), { key: 'Enter' });
    expect(drawnView(dialog, 2000)).toEqual(before);
    expect(log.draws).toHaveLength(0);
    dialog.focus();
    await user.keyboard('{Enter}');
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(onCancel).not.toHaveBeenCalled();
  });

  it('Tab and Shift+Tab cycle through the controls and never leave', async () => {
    const { raster } = fakeRaster();
    const { user } = mount('avatar', raster);
    const dialog = await shown();
    const order = [frame(dialog), slider(), screen.getByRole('button', { name: 'Vazgeç' }), screen.getByRole('button', { name: 'Kaydet' })];
    dialog.focus();
    for (const expected of [...order, order[0]!]) {
      await user.tab();
      expect(expected).toHaveFocus();
    }
    dialog.focus();
    await user.tab({ shift: true });
    expect(order[3]).toHaveFocus();
    order[0]!.focus();
    await user.tab({ shift: true });
    expect(order[3]).toHaveFocus();
    await user.tab({ shift: true });
    expect(order[2]).toHaveFocus();
  });
});

describe('pointer, wheel and slider', () => {
  it('dragging pans by the movement since the last event; releasing ends it', async () => {
    const { raster } = fakeRaster({ size: [2000, 2000] });
    mount('avatar', raster);
    const dialog = await shown();
    fireEvent.change(slider(), { target: { value: '2' } });
    const start = drawnView(dialog, 2000);
    const f = frame(dialog);
    fireEvent.pointerDown(f, { clientX: 100, clientY: 100, button: 0, pointerId: 3 });
    fireEvent.pointerMove(f, { clientX: 90, clientY: 95, pointerId: 3 });
    fireEvent.pointerMove(f, { clientX: 70, clientY: 95, pointerId: 3 });
    let now = drawnView(dialog, 2000);
    expect(now.x - start.x).toBeCloseTo(-30, 9);
    expect(now.y - start.y).toBeCloseTo(-5, 9);
    fireEvent.pointerUp(f, { clientX: 70, clientY: 95, pointerId: 3 });
    fireEvent.pointerMove(f, { clientX: 0, clientY: 0, pointerId: 3 });
    expect(drawnView(dialog, 2000)).toEqual(now);
    // A lost capture ends the drag too.
    fireEvent.pointerDown(f, { clientX: 10, clientY: 10, button: 0, pointerId: 4 });
    fireEvent(f, new Event('lostpointercapture', { bubbles: true }));
    fireEvent.pointerMove(f, { clientX: 60, clientY: 60, pointerId: 4 });
    expect(drawnView(dialog, 2000)).toEqual(now);
    // Far to the right: the left edge stops at the frame's.
    fireEvent.pointerDown(f, { clientX: 0, clientY: 0, button: 0, pointerId: 5 });
    fireEvent.pointerMove(f, { clientX: 5000, clientY: 0, pointerId: 5 });
    now = drawnView(dialog, 2000);
    expect(now.x).toBe(0);
  });

  it.each([
    [-120, 1.1],
    [120, 1 / 1.1],
  ])('wheel delta %i zooms by %f about the pointer', async (deltaY, factor) => {
    const { raster } = fakeRaster({ size: [2000, 2000] });
    mount('avatar', raster);
    const dialog = await shown();
    fireEvent.change(slider(), { target: { value: '2' } });
    const before = drawnView(dialog, 2000);
    // jsdom places the frame at 0,0, so client coordinates are frame coordinates.
    const event = new WheelEvent('wheel', { deltaY, clientX: 200, clientY: 40, bubbles: true, cancelable: true });
    act(() => {
      frame(dialog).dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    const after = drawnView(dialog, 2000);
    expect(after.olcek / before.olcek).toBeCloseTo(factor, 9);
    expect((200 - after.x) / after.olcek).toBeCloseTo((200 - before.x) / before.olcek, 6);
    expect((40 - after.y) / after.olcek).toBeCloseTo((40 - before.y) / before.olcek, 6);
  });

  it('the slider shows scale over cover scale and cannot zoom below the cover', async () => {
    const { raster } = fakeRaster({ size: [100, 100] });
    mount('banner', raster);
    const dialog = await shown();
    fireEvent.change(slider(), { target: { value: '4' } });
    expect(drawnView(dialog, 100).olcek).toBeCloseTo(19.2, 9);
    expect(Number(slider().value)).toBeCloseTo(4, 9);
    fireEvent.keyDown(dialog, { key: '+' });
    expect(drawnView(dialog, 100).olcek).toBeCloseTo(19.2, 9);
    fireEvent.change(slider(), { target: { value: '1' } });
    fireEvent.keyDown(dialog, { key: '-' });
    expect(drawnView(dialog, 100).olcek).toBeCloseTo(4.8, 9);
  });
});

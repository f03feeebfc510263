// Positions a picked picture inside a fixed frame and saves exactly the framed
// region as a PNG of the kind's output size. Covers its positioned container
// (the settings panel); nothing is shown until the file has been decoded.

import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { t } from '../texts';
import {
  KINDS,
  arrowPan,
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
import { RenderFailure, browserRaster, renderPng, type DecodedImage, type Raster } from './raster';
import '../controls/controls.css';
import './cropper.css';

export interface CropperProps {
  file: Blob;
  kind: CropKind;
  /** Receives the PNG bytes; the caller removes the cropper. */
  onDone: (png: Uint8Array) => void;
  /** The caller removes the cropper. */
  onCancel: () => void;
  /** A text for the caller's error line. */
  onError: (text: string) => void;
  /** Decoding and canvases (the browser's by default). */
  raster?: Raster;
}

/** The attribute that marks a cropper on screen. */
export const CROPPER_MARK = 'data-kirpici';

/** Whether a cropper is on screen (the settings overlay leaves Escape to it then). */
export function cropperOnScreen(root: ParentNode = document): boolean {
  return root.querySelector(`[${CROPPER_MARK}]`) !== null;
}

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]';

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled,
  );
}

interface Loaded {
  readonly image: DecodedImage;
  readonly stage: Stage;
}

export function Cropper({ file, kind, onDone, onCancel, onError, raster = browserRaster }: CropperProps) {
  const sizes = KINDS[kind];
  const titleId = useId();
  const rootRef = useRef<HTMLDivElement>(null);
  const frameRef = useRef<HTMLDivElement>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [view, setView] = useState<View | null>(null);
  const drag = useRef<{ x: number; y: number } | null>(null);
  const saving = useRef(false);
  const saved = useRef(false);
  const mounted = useRef(false);
  // The callbacks of the latest render, so late answers reach the current caller.
  const callbacks = useRef({ onDone, onCancel, onError });
  callbacks.current = { onDone, onCancel, onError };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Remember the focus before anything else takes it, and give it back on the way out.
  useLayoutEffect(() => {
    const before = document.activeElement;
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);

  useEffect(() => {
    let live = true;
    let decoded: DecodedImage | null = null;
    const address = raster.objectUrl(file);
    setUrl(address);
    raster.decode(file).then(
      (image) => {
        if (!live) {
          image.close();
          return;
        }
        if (!(image.width > 0 && image.height > 0)) {
          image.close();
          callbacks.current.onError(t('gorselAcilamadi'));
          callbacks.current.onCancel();
          return;
        }
        decoded = image;
        const stage: Stage = { image: { width: image.width, height: image.height }, frame: sizes.frame };
        setLoaded({ image, stage });
        setView(initialView(stage));
      },
      (error: unknown) => {
        if (!live) return;
        console.warn('Gorsel cozulemedi:', error);
        callbacks.current.onError(t('gorselAcilamadi'));
        callbacks.current.onCancel();
      },
    );
    return () => {
      live = false;
      raster.revokeObjectUrl(address);
      decoded?.close();
      setLoaded(null);
      setView(null);
    };
  }, [file, raster, sizes]);

  // Take the keyboard once there is something to work on.
  useEffect(() => {
    if (loaded) rootRef.current?.focus();
  }, [loaded]);

  const stage = loaded?.stage ?? null;

  const change = useCallback(
    (next: (stage: Stage, view: View) => View) => {
      if (!stage) return;
      setView((current) => (current ? next(stage, current) : current));
    },
    [stage],
  );

  // React's wheel listener is passive, so the page would scroll as well; this one is not.
  useEffect(() => {
    const frame = frameRef.current;
    if (!frame) return undefined;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const factor = wheelZoom(e.deltaY);
      if (factor === null) return;
      const box = frame.getBoundingClientRect();
      const px = e.clientX - box.left;
      const py = e.clientY - box.top;
      change((s, v) => zoomAbout(s, v, factor, px, py));
    };
    frame.addEventListener('wheel', onWheel, { passive: false });
    return () => frame.removeEventListener('wheel', onWheel);
  }, [change, loaded]);

  function save() {
    if (!loaded || !view || saving.current || saved.current) return;
    saving.current = true;
    const source = sourceRect(loaded.stage, view);
    renderPng(raster, loaded.image, source, sizes.output).then(
      (png) => {
        saving.current = false;
        saved.current = true;
        if (mounted.current) callbacks.current.onDone(png);
      },
      (error: unknown) => {
        saving.current = false;
        const mesaj = error instanceof RenderFailure ? error.stage : error instanceof Error ? error.message : String(error);
        if (!(error instanceof RenderFailure)) console.error('Gorsel cizilemedi:', error);
        if (mounted.current) callbacks.current.onError(t('gorselHatasi', { mesaj }));
      },
    );
  }

  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    const root = rootRef.current;
    if (!root) return;
    if (e.key === 'Escape') {
      // Handled here only, so an enclosing settings overlay stays open.
      e.preventDefault();
      e.stopPropagation();
      callbacks.current.onCancel();
      return;
    }
    if (e.key === 'Tab') {
      e.preventDefault();
      const list = focusables(root);
      if (list.length === 0) return;
      const at = list.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at === -1 || at === list.length - 1 ? 0 : at + 1;
      list[next]!.focus();
      return;
    }
    if (e.target !== root && e.target !== frameRef.current) return;
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const step = arrowPan(e.key);
    const factor = keyZoom(e.key);
    if (e.key === 'Enter') save();
    else if (step) change((s, v) => pan(s, v, step.dx, step.dy));
    else if (factor !== null) change((s, v) => zoomAboutCentre(s, v, factor));
    else return;
    e.preventDefault();
  }

  function onPointerDown(e: PointerEvent<HTMLDivElement>) {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { x: e.clientX, y: e.clientY };
  }

  function onPointerMove(e: PointerEvent<HTMLDivElement>) {
    const last = drag.current;
    if (!last) return;
    const dx = e.clientX - last.x;
    const dy = e.clientY - last.y;
    drag.current = { x: e.clientX, y: e.clientY };
    change((s, v) => pan(s, v, dx, dy));
  }

  function endDrag() {
    drag.current = null;
  }

  if (!loaded || !view || url === null) return null;
  const { frame } = sizes;
  const level = zoomLevel(loaded.stage, view);
  return (
    <div
      ref={rootRef}
      className="kirpici"
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      tabIndex={-1}
      data-kirpici={kind}
      onKeyDown={onKeyDown}
    >
      <h2 id={titleId} className="kirpici-baslik">
        {t('kirpBaslik')}
      </h2>
      <div
        ref={frameRef}
        className="kirpici-cerceve"
        data-tur={kind}
        tabIndex={0}
        style={{ width: frame.width, height: frame.height }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onLostPointerCapture={endDrag}
      >
        <img
          className="kirpici-gorsel"
          src={url}
          alt=""
          draggable={false}
          style={{
            width: loaded.stage.image.width * view.olcek,
            height: loaded.stage.image.height * view.olcek,
            transform: `translate(${view.x}px, ${view.y}px)`,
          }}
        />
        {kind === 'avatar' && <span className="kirpici-daire" aria-hidden="true" />}
      </div>
      <input
        className="kirpici-yakinlik"
        type="range"
        min={1}
        max={4}
        step={0.01}
        aria-label={t('yakinlik')}
        style={{ width: frame.width }}
        value={level}
        onChange={(e) => {
          const value = Number(e.target.value);
          if (Number.isFinite(value)) change((s, v) => zoomToLevel(s, v, value));
        }}
      />
      <p className="kirpici-ipucu">{t('kirpIpucu')}</p>
      <div className="kirpici-eylemler">
        <button type="button" className="pm-hayalet" onClick={() => callbacks.current.onCancel()}>
          {t('kirpVazgec')}
        </button>
        <button type="button" className="pm-birincil" onClick={save}>
          {t('kirpOnayla')}
        </button>
      </div>
    </div>
  );
}

// The layout engine: one per page, working on the container element directly
// so that resizing and dragging follow the pointer without re-rendering any
// panel's contents. The renderer draws the panels; the engine only writes
// their position, size and `hidden`, its splitters and a few attributes.

import { coreApi } from '../core/coreApi';
import { showError } from '../dialogs/DialogHost';
import { yerlesimHam, yerlesimYaz } from '../prefs';
import { t } from '../texts';
import * as M from './model';
import { moveWithin, wholeOrder, type OrderEntry } from './wholeOrder';
import {
  DRAG_THRESHOLD,
  KEY_STEP,
  MODEL_PANELS,
  MOVABLE,
  SPLITTER,
  isMovable,
  type Bolge,
  type ChannelRef,
  type Geometry,
  type MovableId,
  type PanelId,
  type Rect,
  type SplitterRecord,
  type Yerlesim,
} from './model';
// Splitters, preview, label and insertion line are the engine's own elements.
import './layout.css';

interface EngineState {
  container: HTMLElement | null;
  model: Yerlesim;
  geometry: Geometry | null;
  settingsOpen: boolean;
  observer: ResizeObserver | null;
  /** Ends the gesture under way without applying it. */
  cancelGesture: (() => void) | null;
}

const state: EngineState = {
  container: null,
  model: M.defaultLayout(),
  geometry: null,
  settingsOpen: false,
  observer: null,
  cancelGesture: null,
};

let insertionLine: HTMLElement | null = null;

// ---------------------------------------------------------------------------
// Laying out

function panelElement(id: PanelId): HTMLElement | null {
  const c = state.container;
  if (!c) return null;
  for (const child of Array.from(c.children)) {
    if (child instanceof HTMLElement && child.dataset.panel === id) return child;
  }
  return null;
}

function place(el: HTMLElement, r: Rect): void {
  el.style.left = `${r.x}px`;
  el.style.top = `${r.y}px`;
  el.style.width = `${Math.max(0, r.w)}px`;
  el.style.height = `${Math.max(0, r.h)}px`;
}

function containerWidth(): number {
  return state.container?.clientWidth ?? 0;
}

function syncSplitters(c: HTMLElement, g: Geometry, tree: M.TamDugum): void {
  const existing = new Map<string, HTMLElement>();
  for (const child of Array.from(c.children)) {
    if (!(child instanceof HTMLElement) || !child.classList.contains('ayirici')) continue;
    const yol = child.dataset.yol ?? '';
    if (existing.has(yol)) child.remove();
    else existing.set(yol, child);
  }
  for (const record of g.splitters) {
    // The middle region's splitters belong under the settings overlay while it is open.
    if (state.settingsOpen && record.yol.startsWith('ba')) continue;
    let el = existing.get(record.yol);
    existing.delete(record.yol);
    if (!el) {
      el = document.createElement('div');
      el.className = 'ayirici';
      el.dataset.yol = record.yol;
      el.tabIndex = 0;
      el.setAttribute('role', 'separator');
      el.setAttribute('aria-valuemin', '0');
      el.setAttribute('aria-valuemax', '100');
      c.appendChild(el);
    }
    el.dataset.yon = record.yon;
    el.setAttribute('aria-orientation', record.yon === 'yatay' ? 'vertical' : 'horizontal');
    el.setAttribute('aria-label', t('boyutlandir'));
    el.setAttribute('aria-valuenow', String(M.percentAt(tree, record.yol)));
    place(el, record.rect);
  }
  for (const stale of existing.values()) stale.remove();
}

/** Lays the model out in the container; a detached or collapsed container is left alone. */
function apply(): void {
  const c = state.container;
  if (!c) return;
  const width = c.clientWidth;
  const height = c.clientHeight;
  if (width === 0 || height === 0) return;
  const tree = M.fullTree(state.model, width);
  const g = M.computeGeometry(tree, width, height);
  state.geometry = g;

  for (const id of MODEL_PANELS) {
    const el = panelElement(id);
    if (!el) continue;
    const r = g.rects[id];
    el.hidden = !r;
    if (r) place(el, r);
  }
  const ayarlar = panelElement('ayarlar');
  if (ayarlar) ayarlar.hidden = !state.settingsOpen;
  const left = g.rects.kanallar;
  const right = g.rects.uyeler;
  if (state.settingsOpen && left && right) {
    for (const id of ['ses', 'mesajlar', 'bos'] as const) {
      const el = panelElement(id);
      if (el) el.hidden = true;
    }
    const x = left.x + left.w + SPLITTER;
    if (ayarlar) place(ayarlar, { x, y: 0, w: right.x - SPLITTER - x, h: height });
  }

  c.setAttribute('data-gizli', state.model.gizli.join(' '));
  c.toggleAttribute('data-ayarlar', state.settingsOpen);
  syncSplitters(c, g, tree);
}

function save(): void {
  yerlesimYaz(M.serializeLayout(state.model));
}

function change(model: Yerlesim): void {
  state.model = model;
  save();
  apply();
}

// ---------------------------------------------------------------------------
// Pointer helpers

interface Point {
  readonly x: number;
  readonly y: number;
}

/** The pointer in container coordinates (the panels' positioning box). */
function local(e: MouseEvent): Point {
  const c = state.container!;
  const box = c.getBoundingClientRect();
  return { x: e.clientX - box.left - c.clientLeft, y: e.clientY - box.top - c.clientTop };
}

function capture(el: Element, e: PointerEvent): void {
  try {
    el.setPointerCapture?.(e.pointerId);
  } catch {
    // An unknown pointer id: the window listeners still follow the pointer.
  }
}

/** The topmost panel under the pointer that `accept` takes. */
function panelUnder(e: MouseEvent, accept: (panel: HTMLElement, id: string) => boolean): HTMLElement | null {
  const under = typeof document.elementsFromPoint === 'function' ? document.elementsFromPoint(e.clientX, e.clientY) : [];
  for (const el of under) {
    const panel = el.closest<HTMLElement>('[data-panel]');
    if (panel && panel.parentElement === state.container && accept(panel, panel.dataset.panel ?? '')) return panel;
  }
  return null;
}

function inside(r: Rect, p: Point): boolean {
  return p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h;
}

function makePreview(c: HTMLElement): HTMLElement {
  const preview = document.createElement('div');
  preview.className = 'birakma-onizleme';
  preview.hidden = true;
  c.appendChild(preview);
  return preview;
}

function showPreview(preview: HTMLElement, target: Rect, zone: Bolge): void {
  preview.dataset.bolge = zone;
  place(preview, M.previewRect(target, zone));
  preview.hidden = false;
}

function makeLabel(text: string): HTMLElement {
  const label = document.createElement('div');
  label.className = 'surukleme-etiketi';
  label.textContent = text;
  document.body.appendChild(label);
  return label;
}

function moveLabel(label: HTMLElement, e: MouseEvent): void {
  label.style.left = `${e.clientX + 14}px`;
  label.style.top = `${e.clientY + 10}px`;
}

function line(): HTMLElement {
  if (!insertionLine || !insertionLine.isConnected) {
    insertionLine = document.createElement('div');
    insertionLine.className = 'sira-cizgisi';
    insertionLine.hidden = true;
    document.body.appendChild(insertionLine);
  }
  return insertionLine;
}

function drawLine(top: number, box: DOMRect): void {
  const el = line();
  el.style.top = `${top}px`;
  el.style.left = `${box.left}px`;
  el.style.width = `${box.width}px`;
  el.hidden = false;
}

function hideLine(): void {
  if (insertionLine) insertionLine.hidden = true;
}

/** Swallows the click that follows a drag, so the dragged row does not also open. */
function swallowNextClick(): void {
  const swallow = (e: MouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
    window.removeEventListener('click', swallow, true);
  };
  window.addEventListener('click', swallow, true);
  setTimeout(() => window.removeEventListener('click', swallow, true), 0);
}

interface GestureHandlers {
  move(e: PointerEvent): void;
  /** Release; `cleanUp` has already run. */
  release(e: PointerEvent): void;
  cleanUp(): void;
  /** Escape ends the gesture like a cancel. */
  escape: boolean;
}

/** Follows one gesture on the window until release, cancel or Escape, then removes every listener. */
function follow(h: GestureHandlers): void {
  const end = () => {
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('pointerup', onUp);
    window.removeEventListener('pointercancel', onCancel);
    window.removeEventListener('keydown', onKey, true);
    state.cancelGesture = null;
    h.cleanUp();
  };
  const onMove = (e: PointerEvent) => h.move(e);
  const onUp = (e: PointerEvent) => {
    end();
    h.release(e);
  };
  const onCancel = () => end();
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    end();
  };
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onUp);
  window.addEventListener('pointercancel', onCancel);
  if (h.escape) window.addEventListener('keydown', onKey, true);
  state.cancelGesture = end;
}

const passedThreshold = (start: Point, e: MouseEvent) =>
  Math.hypot(e.clientX - start.x, e.clientY - start.y) >= DRAG_THRESHOLD;

// ---------------------------------------------------------------------------
// Gestures

function startResize(e: PointerEvent, splitter: HTMLElement): void {
  const c = state.container!;
  const yol = splitter.dataset.yol ?? '';
  const record = () => state.geometry?.splitters.find((s) => s.yol === yol);
  const first = record();
  if (!first) return;
  e.preventDefault();
  capture(splitter, e);
  c.setAttribute('data-boyutlaniyor', first.yon);
  follow({
    escape: false,
    move(ev) {
      const r = record();
      if (!r) return;
      const p = local(ev);
      resizeTo(r, p);
    },
    release() {},
    // Released or cancelled alike: the size reached so far stays and is stored once.
    cleanUp() {
      c.removeAttribute('data-boyutlaniyor');
      save();
    },
  });
}

function resizeTo(r: SplitterRecord, p: Point): void {
  const c = state.container!;
  state.model = M.resizeSplit(state.model, c.clientWidth, c.clientHeight, r, M.wantedLength(r, p.x, p.y));
  apply();
}

function startPanelMove(e: PointerEvent, handle: Element, source: HTMLElement, sourceId: MovableId): void {
  const c = state.container!;
  e.preventDefault();
  capture(handle, e);
  const start = { x: e.clientX, y: e.clientY };
  let preview: HTMLElement | null = null;
  let target: { id: string; zone: Bolge } | null = null;
  follow({
    escape: true,
    move(ev) {
      if (!preview) {
        if (!passedThreshold(start, ev)) return;
        c.setAttribute('data-tasiniyor', '');
        source.setAttribute('data-kaynak', '');
        preview = makePreview(c);
      }
      const panel = panelUnder(ev, (p, id) => p !== source && isMovable(id) && !p.hidden);
      const rect = panel ? state.geometry?.rects[panel.dataset.panel as MovableId] : undefined;
      if (!panel || !rect) {
        preview.hidden = true;
        target = null;
        return;
      }
      const p = local(ev);
      target = { id: panel.dataset.panel!, zone: M.zoneOf(rect, p.x, p.y) };
      showPreview(preview, rect, target.zone);
    },
    release() {
      if (target) change(M.applyMove(state.model, sourceId, target.id, target.zone));
    },
    cleanUp() {
      c.removeAttribute('data-tasiniyor');
      source.removeAttribute('data-kaynak');
      preview?.remove();
    },
  });
}

// Reordering works on the category headers and the non-direct channel rows
// of the channel panel, in document order (collapsed rows included).
const HEADER = '[data-kategori-basligi]';
const ROW = '.pm-liste[data-kanal]';

function listItems(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(`${HEADER}, ${ROW}`)).filter(
    (el) => el.matches(HEADER) || el.dataset.tur !== 'dm',
  );
}

const visible = (el: HTMLElement) => el.closest('[hidden]') === null;
const middleOf = (el: HTMLElement) => {
  const box = el.getBoundingClientRect();
  return box.top + box.height / 2;
};

function drawLineAbove(el: HTMLElement): void {
  const box = el.getBoundingClientRect();
  drawLine(box.top - 2, box);
}

function drawLineBelowLastVisible(items: HTMLElement[]): void {
  const last = [...items].reverse().find(visible);
  if (!last) {
    hideLine();
    return;
  }
  const box = last.getBoundingClientRect();
  drawLine(box.bottom + 1, box);
}

interface OrderLists {
  readonly kategoriIds: string[];
  readonly kanallar: { id: string; kategori: string }[];
}

function entryOf(el: HTMLElement): OrderEntry {
  const header = el.dataset.kategoriBasligi;
  return header !== undefined && el.matches(HEADER) ? { kategori: header } : { kanal: el.dataset.kanal ?? '' };
}

function orderLists(entries: readonly OrderEntry[]): OrderLists {
  const kategoriIds: string[] = [];
  const kanallar: { id: string; kategori: string }[] = [];
  let kategori = '';
  for (const entry of entries) {
    if ('kategori' in entry) {
      kategori = entry.kategori;
      kategoriIds.push(kategori);
    } else {
      kanallar.push({ id: entry.kanal, kategori });
    }
  }
  return { kategoriIds, kanallar };
}

const orderKey = (o: OrderLists) =>
  JSON.stringify([o.kategoriIds, o.kanallar.map((k) => [k.id, k.kategori])]);

/**
 * Sends the new order unless it is the one shown now; the list changes with
 * the next snapshot. `order` holds the rendered rows with `moved` in its new
 * place; a list that renders only part of its rows places it in its whole order.
 */
function sendOrder(panel: HTMLElement, order: readonly HTMLElement[], moved: HTMLElement): void {
  const whole = wholeOrder();
  const current = whole ?? listItems(panel).map(entryOf);
  const next = orderLists(whole ? moveWithin(whole, order.map(entryOf), entryOf(moved)) : order.map(entryOf));
  if (orderKey(next) === orderKey(orderLists(current))) return;
  coreApi.yerlesimYaz(next.kategoriIds, next.kanallar).catch(showError);
}

function reorderable(panel: HTMLElement | null): panel is HTMLElement {
  return panel !== null && panel.hasAttribute('data-siralanabilir');
}

function startChannelDrag(e: PointerEvent, row: HTMLElement): void {
  const c = state.container!;
  const id = row.dataset.kanal ?? '';
  const channel: ChannelRef = {
    kind: row.dataset.tur || 'text',
    active: row.hasAttribute('data-secili'),
    inMyRoom: row.hasAttribute('data-odada'),
  };
  const kanallar = panelElement('kanallar');
  const canReorder = reorderable(kanallar) && kanallar.contains(row) && channel.kind !== 'dm';
  const start = { x: e.clientX, y: e.clientY };
  let dragging = false;
  let preview: HTMLElement | null = null;
  let label: HTMLElement | null = null;
  let order: HTMLElement[] | null = null;
  let target: { id: string; zone: Bolge } | null = null;

  const reorderAt = (ev: PointerEvent) => {
    const others = listItems(kanallar!).filter((el) => el !== row);
    const at = others.findIndex((el) => visible(el) && middleOf(el) > ev.clientY);
    const point = at === -1 ? others.length : at;
    const before = others[at];
    if (before) drawLineAbove(before);
    else drawLineBelowLastVisible(others);
    order = [...others.slice(0, point), row, ...others.slice(point)];
  };

  const targetAt = (ev: PointerEvent, p: Point, shown: HTMLElement) => {
    const panel = panelUnder(
      ev,
      (el, pid) => !el.hidden && (pid === 'ses' || pid === 'mesajlar' || pid === 'bos' || pid === 'ayarlar'),
    );
    const pid = panel?.dataset.panel;
    let rect: Rect | undefined;
    if (panel && pid === 'ayarlar') {
      const box = panel.getBoundingClientRect();
      const origin = c.getBoundingClientRect();
      rect = {
        x: box.left - origin.left - c.clientLeft,
        y: box.top - origin.top - c.clientTop,
        w: box.width,
        h: box.height,
      };
    } else if (pid) {
      rect = state.geometry?.rects[pid as MovableId | 'bos'];
    }
    if (!pid || !rect) {
      shown.hidden = true;
      target = null;
      return;
    }
    const zone: Bolge = pid === 'bos' || pid === 'ayarlar' ? 'orta' : M.zoneOf(rect, p.x, p.y);
    target = { id: pid, zone };
    showPreview(shown, rect, zone);
  };

  follow({
    escape: true,
    move(ev) {
      if (!dragging) {
        if (!passedThreshold(start, ev)) return;
        dragging = true;
        c.setAttribute('data-tasiniyor', '');
        preview = makePreview(c);
        label = makeLabel(row.dataset.ad ?? '');
      }
      moveLabel(label!, ev);
      const p = local(ev);
      const list = state.geometry?.rects.kanallar;
      if (canReorder && list && inside(list, p)) {
        preview!.hidden = true;
        target = null;
        reorderAt(ev);
        return;
      }
      order = null;
      hideLine();
      targetAt(ev, p, preview!);
    },
    release() {
      if (!dragging) return;
      swallowNextClick();
      if (order) {
        sendOrder(kanallar!, order, row);
        return;
      }
      if (!target) return;
      closeSettings();
      const result = M.applyChannelDrop(state.model, target.id, target.zone, channel);
      change(result.model);
      if (result.select) {
        coreApi.selectChannel(id).catch((error: unknown) => console.error('[yerlesim] kanal secilemedi:', error));
      }
    },
    cleanUp() {
      preview?.remove();
      label?.remove();
      hideLine();
      c.removeAttribute('data-tasiniyor');
    },
  });
}

function startCategoryDrag(e: PointerEvent, header: HTMLElement, panel: HTMLElement): void {
  const start = { x: e.clientX, y: e.clientY };
  let label: HTMLElement | null = null;
  let order: HTMLElement[] | null = null;

  const reorderAt = (ev: PointerEvent) => {
    const items = listItems(panel);
    const before = items.find((el) => el !== header && el.matches(HEADER) && middleOf(el) > ev.clientY);
    if (before) drawLineAbove(before);
    else drawLineBelowLastVisible(items);
    // Blocks: the channels above the first header, then each header with its channels.
    const blocks: HTMLElement[][] = [[]];
    for (const el of items) {
      if (el.matches(HEADER)) blocks.push([el]);
      else blocks[blocks.length - 1]!.push(el);
    }
    const moved = blocks.find((b) => b[0] === header) ?? [header];
    const rest = blocks.filter((b) => b !== moved);
    const at = before ? rest.findIndex((b) => b[0] === before) : rest.length;
    rest.splice(at, 0, moved);
    order = rest.flat();
  };

  follow({
    escape: true,
    move(ev) {
      if (!label) {
        if (!passedThreshold(start, ev)) return;
        header.setAttribute('data-suruklenen', '');
        label = makeLabel(header.dataset.ad ?? header.textContent?.trim() ?? '');
      }
      moveLabel(label, ev);
      reorderAt(ev);
    },
    release() {
      if (!label) return;
      swallowNextClick();
      if (order) sendOrder(panel, order, header);
    },
    cleanUp() {
      header.removeAttribute('data-suruklenen');
      label?.remove();
      hideLine();
    },
  });
}

function onPointerDown(e: PointerEvent): void {
  const c = state.container;
  if (!c || e.button !== 0 || state.cancelGesture || !(e.target instanceof Element)) return;
  const el = e.target;
  if (el.parentElement === c && el.classList.contains('ayirici') && el instanceof HTMLElement) {
    startResize(e, el);
    return;
  }
  const handle = el.closest('.panel-tutamac');
  if (handle) {
    const panel = handle.closest<HTMLElement>('[data-panel]');
    const id = panel?.dataset.panel;
    if (panel && panel.parentElement === c && isMovable(id)) startPanelMove(e, handle, panel, id);
    return;
  }
  const row = el.closest<HTMLElement>(ROW);
  if (row && c.contains(row)) {
    startChannelDrag(e, row);
    return;
  }
  const header = el.closest<HTMLElement>(HEADER);
  const kanallar = panelElement('kanallar');
  if (header && reorderable(kanallar) && kanallar.contains(header) && !el.closest('.kategori-eylem')) {
    startCategoryDrag(e, header, kanallar);
  }
}

const ARROWS: Record<string, Point> = {
  ArrowLeft: { x: -1, y: 0 },
  ArrowRight: { x: 1, y: 0 },
  ArrowUp: { x: 0, y: -1 },
  ArrowDown: { x: 0, y: 1 },
};

function centre(r: Rect): Point {
  return { x: r.x + r.w / 2, y: r.y + r.h / 2 };
}

function onKeyDown(e: KeyboardEvent): void {
  const step = ARROWS[e.key];
  const g = state.geometry;
  if (!step || !g || !(e.target instanceof Element)) return;
  const el = e.target;
  if (el.parentElement === state.container && el.classList.contains('ayirici') && el instanceof HTMLElement) {
    const record = g.splitters.find((s) => s.yol === (el.dataset.yol ?? ''));
    if (!record || (record.yon === 'yatay' ? step.x === 0 : step.y === 0)) return;
    e.preventDefault();
    const c = centre(record.rect);
    resizeTo(record, { x: c.x + KEY_STEP * step.x, y: c.y + KEY_STEP * step.y });
    save();
    return;
  }
  const panel = el.closest('.panel-tutamac')?.closest<HTMLElement>('[data-panel]');
  const id = panel?.dataset.panel;
  if (!panel || panel.parentElement !== state.container || !isMovable(id)) return;
  const own = g.rects[id];
  if (!own) return;
  const from = centre(own);
  let best: { id: MovableId; distance: number } | null = null;
  for (const other of MOVABLE) {
    const r = other === id ? undefined : g.rects[other];
    if (!r) continue;
    const to = centre(r);
    const dx = to.x - from.x;
    const dy = to.y - from.y;
    if (dx * step.x + dy * step.y <= 0) continue;
    const distance = Math.hypot(dx, dy);
    if (!best || distance < best.distance) best = { id: other, distance };
  }
  if (!best) return;
  e.preventDefault();
  change(M.applyMove(state.model, id, best.id, 'orta'));
}

// ---------------------------------------------------------------------------
// Offered to the rest of the interface

/** Takes over the container: reads the stored model, listens and lays out. */
export function attach(container: HTMLElement): void {
  if (state.container) detach();
  state.container = container;
  state.model = M.parseLayout(yerlesimHam());
  container.addEventListener('pointerdown', onPointerDown);
  container.addEventListener('keydown', onKeyDown);
  if (typeof ResizeObserver === 'function') {
    state.observer = new ResizeObserver(() => apply());
    state.observer.observe(container);
  }
  apply();
}

/** Lets the container go; with an element, only when that element is the attached one. */
export function detach(container?: HTMLElement): void {
  const c = state.container;
  if (!c || (container && container !== c)) return;
  state.cancelGesture?.();
  c.removeEventListener('pointerdown', onPointerDown);
  c.removeEventListener('keydown', onKeyDown);
  state.observer?.disconnect();
  state.observer = null;
  state.container = null;
  state.geometry = null;
  // The overlay that opened settings goes with the shell; a new shell starts with them closed.
  state.settingsOpen = false;
  hideLine();
}

/** Whether the middle region is wide enough to show both movable panels side by side. */
export function isWide(): boolean {
  return M.isWide(state.model, containerWidth());
}

export function openSettings(): void {
  state.settingsOpen = true;
  apply();
}

export function closeSettings(): void {
  if (!state.settingsOpen) return;
  state.settingsOpen = false;
  panelElement('ayarlar')?.dispatchEvent(new CustomEvent('ayarlar-kapandi'));
  apply();
}

export function isSettingsOpen(): boolean {
  return state.settingsOpen;
}

export function bringForward(id: MovableId): void {
  closeSettings();
  change(M.bringForward(state.model, id, containerWidth()));
}

export function sendBack(id: MovableId): void {
  change(M.sendBack(state.model, id));
}

export function afterLeavingVoice(): void {
  change(M.afterLeavingVoice(state.model));
}

export function reset(): void {
  change(M.defaultLayout());
}

/** A click on a channel row: shows or hides its panel; answers whether to send `select_channel`. */
export function openChannelByClick(kind: string, active: boolean, inMyRoom: boolean): boolean {
  const result = M.openChannelByClick(state.model, { kind, active, inMyRoom }, containerWidth(), state.settingsOpen);
  closeSettings();
  change(result.model);
  return result.select;
}

/** The current model (a copy is not needed: models are never changed in place). */
export function currentLayout(): Yerlesim {
  return state.model;
}

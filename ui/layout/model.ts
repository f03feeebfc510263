// The layout model of the work area and everything that can be computed from
// it without a document: validation and storage form, the full tree over all
// panels, its geometry, and the changes that resizing, moving, dropping a
// channel and bringing panels forward make. Every change returns a new model.

export const MOVABLE = ['ses', 'mesajlar'] as const;
export type MovableId = (typeof MOVABLE)[number];
/** The panels the model places (the settings overlay `ayarlar` is placed apart). */
export const MODEL_PANELS = ['kanallar', 'ses', 'mesajlar', 'uyeler', 'bos'] as const;
export type ModelPanelId = (typeof MODEL_PANELS)[number];
export type PanelId = ModelPanelId | 'ayarlar';

/** "yatay": side by side (divides the width); "dikey": stacked (divides the height). */
export type Yon = 'yatay' | 'dikey';
/** Drop zone on a target panel. */
export type Bolge = 'sol' | 'sag' | 'ust' | 'alt' | 'orta';

export interface Bolme<L extends string = MovableId> {
  readonly yon: Yon;
  readonly oran: number;
  readonly a: Dugum<L>;
  readonly b: Dugum<L>;
}
/** A leaf (panel id) or a split. */
export type Dugum<L extends string = MovableId> = L | Bolme<L>;
/** A node of the full tree over all model panels. */
export type TamDugum = Dugum<ModelPanelId>;

export interface Yerlesim {
  /** Width of `kanallar` in px. */
  readonly sol: number;
  /** Width of `uyeler` in px. */
  readonly sag: number;
  readonly orta: Dugum;
  /** Movable panels sent to the back, no duplicates. */
  readonly gizli: readonly MovableId[];
}

export interface Rect {
  readonly x: number;
  readonly y: number;
  readonly w: number;
  readonly h: number;
}

export interface SplitterRecord {
  /** "a"/"b" steps from the root of the full tree; the root split is "". */
  readonly yol: string;
  readonly yon: Yon;
  readonly parent: Rect;
  readonly minA: number;
  readonly minB: number;
  readonly rect: Rect;
}

export interface Geometry {
  readonly rects: Partial<Record<ModelPanelId, Rect>>;
  readonly splitters: readonly SplitterRecord[];
}

export const SPLITTER = 8;
export const PANEL_MIN = 120;
export const EDGE_ZONE = 0.28;
export const DRAG_THRESHOLD = 4;
export const KEY_STEP = 16;
export const WIDE_MIDDLE = 1100;
export const DROP_RATIO = 0.5;

const DEFAULT_ORTA: Bolme = { yon: 'dikey', oran: 0.42, a: 'ses', b: 'mesajlar' };
export const WIDE_ARRANGEMENT: Bolme = { yon: 'yatay', oran: 0.6, a: 'ses', b: 'mesajlar' };

export function defaultLayout(): Yerlesim {
  return { sol: 220, sag: 220, orta: DEFAULT_ORTA, gizli: [] };
}

export const isMovable = (id: unknown): id is MovableId => id === 'ses' || id === 'mesajlar';
export const otherMovable = (id: MovableId): MovableId => (id === 'ses' ? 'mesajlar' : 'ses');
const isSplit = <L extends string>(node: Dugum<L>): node is Bolme<L> => typeof node === 'object';

// ---------------------------------------------------------------------------
// Validation and storage form

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function validNode(v: unknown, leaves: string[]): boolean {
  if (typeof v === 'string') {
    if (!isMovable(v)) return false;
    leaves.push(v);
    return true;
  }
  if (!isObject(v)) return false;
  return (
    (v.yon === 'yatay' || v.yon === 'dikey') &&
    typeof v.oran === 'number' &&
    Number.isFinite(v.oran) &&
    validNode(v.a, leaves) &&
    validNode(v.b, leaves)
  );
}

const minSide = (v: unknown) => typeof v === 'number' && Number.isFinite(v) && v >= PANEL_MIN;

export function isValidLayout(v: unknown): v is Yerlesim {
  if (!isObject(v) || !minSide(v.sol) || !minSide(v.sag)) return false;
  const gizli = v.gizli;
  if (!Array.isArray(gizli) || !gizli.every(isMovable) || new Set(gizli).size !== gizli.length) return false;
  const leaves: string[] = [];
  if (!validNode(v.orta, leaves)) return false;
  return leaves.length === 2 && leaves.includes('ses') && leaves.includes('mesajlar');
}

/** The stored text as a model; missing, unparsable or invalid text gives the default layout. */
export function parseLayout(text: string | null | undefined): Yerlesim {
  if (text == null) return defaultLayout();
  try {
    const value: unknown = JSON.parse(text);
    return isValidLayout(value) ? value : defaultLayout();
  } catch {
    return defaultLayout();
  }
}

// Rebuilt field by field so the stored text has a fixed key order whatever
// order the model's objects were created in.
function nodeForm(node: Dugum): unknown {
  return isSplit(node) ? { yon: node.yon, oran: node.oran, a: nodeForm(node.a), b: nodeForm(node.b) } : node;
}

export function serializeLayout(m: Yerlesim): string {
  return JSON.stringify({ sol: m.sol, sag: m.sag, orta: nodeForm(m.orta), gizli: [...m.gizli] });
}

// ---------------------------------------------------------------------------
// Full tree and geometry

/** `node` without the leaf `id`; a split holding it is replaced by the sibling. */
function removeLeaf<L extends string>(node: Dugum<L>, id: L): Dugum<L> {
  if (!isSplit(node)) return node;
  if (node.a === id) return node.b;
  if (node.b === id) return node.a;
  return { ...node, a: removeLeaf(node.a, id), b: removeLeaf(node.b, id) };
}

/** The middle node with the hidden panels taken out ("bos" when nothing is left). */
export function middleNode(m: Yerlesim): TamDugum {
  let node: TamDugum = m.orta;
  for (const id of m.gizli) node = node === id ? 'bos' : removeLeaf<ModelPanelId>(node, id);
  return node;
}

export function fullTree(m: Yerlesim, width: number): TamDugum {
  const o = Math.max(1, width - SPLITTER);
  const d = Math.max(1, width - SPLITTER - m.sol - SPLITTER);
  return {
    yon: 'yatay',
    oran: m.sol / o,
    a: 'kanallar',
    b: { yon: 'yatay', oran: (d - m.sag) / d, a: middleNode(m), b: 'uyeler' },
  };
}

export function minLength(node: TamDugum, yon: Yon): number {
  if (!isSplit(node)) return PANEL_MIN;
  const a = minLength(node.a, yon);
  const b = minLength(node.b, yon);
  return node.yon === yon ? a + SPLITTER + b : Math.max(a, b);
}

/** The length the `a` side of a split gets out of the available length. */
export function divideLength(available: number, minA: number, minB: number, oran: number): number {
  if (minA + minB > available) return Math.round((available * minA) / (minA + minB));
  return Math.min(available - minB, Math.max(minA, Math.round(available * oran)));
}

function layoutNode(
  node: TamDugum,
  r: Rect,
  yol: string,
  rects: Partial<Record<ModelPanelId, Rect>>,
  splitters: SplitterRecord[],
): void {
  if (!isSplit(node)) {
    rects[node] = r;
    return;
  }
  const yatay = node.yon === 'yatay';
  const available = (yatay ? r.w : r.h) - SPLITTER;
  const minA = minLength(node.a, node.yon);
  const minB = minLength(node.b, node.yon);
  const lenA = divideLength(available, minA, minB, node.oran);
  const lenB = available - lenA;
  const aRect = yatay ? { ...r, w: lenA } : { ...r, h: lenA };
  const sRect = yatay ? { ...r, x: r.x + lenA, w: SPLITTER } : { ...r, y: r.y + lenA, h: SPLITTER };
  const bRect = yatay
    ? { ...r, x: r.x + lenA + SPLITTER, w: lenB }
    : { ...r, y: r.y + lenA + SPLITTER, h: lenB };
  splitters.push({ yol, yon: node.yon, parent: r, minA, minB, rect: sRect });
  layoutNode(node.a, aRect, yol + 'a', rects, splitters);
  layoutNode(node.b, bRect, yol + 'b', rects, splitters);
}

export function computeGeometry(tree: TamDugum, width: number, height: number): Geometry {
  const rects: Partial<Record<ModelPanelId, Rect>> = {};
  const splitters: SplitterRecord[] = [];
  layoutNode(tree, { x: 0, y: 0, w: width, h: height }, '', rects, splitters);
  return { rects, splitters };
}

export function nodeAt(tree: TamDugum, yol: string): TamDugum | undefined {
  let node: TamDugum = tree;
  for (const step of yol) {
    if (!isSplit(node) || (step !== 'a' && step !== 'b')) return undefined;
    node = step === 'a' ? node.a : node.b;
  }
  return node;
}

/** The ratio of the split at `yol`, as `aria-valuenow` shows it (50 without a split). */
export function percentAt(tree: TamDugum, yol: string): number {
  const node = nodeAt(tree, yol);
  return node !== undefined && isSplit(node) ? Math.round(100 * node.oran) : 50;
}

function withRatio(node: TamDugum, yol: string, oran: number): TamDugum {
  if (!isSplit(node)) return node;
  if (yol === '') return { ...node, oran };
  const rest = yol.slice(1);
  return yol[0] === 'a' ? { ...node, a: withRatio(node.a, rest, oran) } : { ...node, b: withRatio(node.b, rest, oran) };
}

// ---------------------------------------------------------------------------
// Changes

/**
 * Drags the splitter of `record` so that its `a` side would be `wanted` px
 * long. The side panels keep their clamped pixel widths; a middle split keeps
 * its ratio in `orta` (only while nothing is hidden).
 */
export function resizeSplit(
  m: Yerlesim,
  width: number,
  height: number,
  record: SplitterRecord,
  wanted: number,
): Yerlesim {
  const available = (record.yon === 'yatay' ? record.parent.w : record.parent.h) - SPLITTER;
  const oran = divideLength(available, record.minA, record.minB, wanted / available) / available;
  const tree = withRatio(fullTree(m, width), record.yol, oran);
  const { rects } = computeGeometry(tree, width, height);
  // A window narrower than the minimums shares it below 120 px; storing that
  // would make the whole stored layout invalid at the next start.
  if (record.yol === '') return rects.kanallar ? { ...m, sol: Math.max(PANEL_MIN, rects.kanallar.w) } : m;
  if (record.yol === 'b') return rects.uyeler ? { ...m, sag: Math.max(PANEL_MIN, rects.uyeler.w) } : m;
  if (m.gizli.length > 0) return m;
  const middle = nodeAt(tree, 'ba');
  return middle !== undefined ? { ...m, orta: middle as Dugum } : m;
}

/** The pointer's wanted `a` length for a splitter (pointer in container coordinates). */
export function wantedLength(record: SplitterRecord, x: number, y: number): number {
  return record.yon === 'yatay' ? x - record.parent.x - SPLITTER / 2 : y - record.parent.y - SPLITTER / 2;
}

export function zoneOf(r: Rect, x: number, y: number): Bolge {
  const distances: [Bolge, number][] = [
    ['sag', (r.x + r.w - x) / r.w],
    ['ust', (y - r.y) / r.h],
    ['alt', (r.y + r.h - y) / r.h],
  ];
  // Strictly smaller only, so equal fractions keep the earlier edge.
  let best: [Bolge, number] = ['sol', (x - r.x) / r.w];
  for (const d of distances) if (d[1] < best[1]) best = d;
  return best[1] < EDGE_ZONE ? best[0] : 'orta';
}

/** The part of the target a drop preview covers. */
export function previewRect(r: Rect, zone: Bolge): Rect {
  const halfW = Math.round(r.w / 2);
  const halfH = Math.round(r.h / 2);
  switch (zone) {
    case 'sol':
      return { ...r, w: halfW };
    case 'sag':
      return { ...r, x: r.x + r.w - halfW, w: halfW };
    case 'ust':
      return { ...r, h: halfH };
    case 'alt':
      return { ...r, y: r.y + r.h - halfH, h: halfH };
    default:
      return r;
  }
}

const zoneYon = (zone: Bolge): Yon => (zone === 'sol' || zone === 'sag' ? 'yatay' : 'dikey');

/** A new split of `moved` beside `stay`: `moved` first for a left or top drop. */
function splitBeside(moved: MovableId, stay: MovableId, zone: Bolge): Bolme {
  const first = zone === 'sol' || zone === 'ust';
  return { yon: zoneYon(zone), oran: DROP_RATIO, a: first ? moved : stay, b: first ? stay : moved };
}

function replaceLeaf(node: Dugum, id: MovableId, by: Dugum): Dugum {
  if (!isSplit(node)) return node === id ? by : node;
  return { ...node, a: replaceLeaf(node.a, id, by), b: replaceLeaf(node.b, id, by) };
}

function swapLeaves(node: Dugum, x: MovableId, y: MovableId): Dugum {
  if (!isSplit(node)) return node === x ? y : node === y ? x : node;
  return { ...node, a: swapLeaves(node.a, x, y), b: swapLeaves(node.b, x, y) };
}

/** Moves panel `from` onto panel `onto`; anything but two visible, distinct movable panels changes nothing. */
export function applyMove(m: Yerlesim, from: string, onto: string, zone: Bolge): Yerlesim {
  if (!isMovable(from) || !isMovable(onto) || m.gizli.length > 0 || from === onto) return m;
  if (zone === 'orta') return { ...m, orta: swapLeaves(m.orta, from, onto) };
  const without = removeLeaf(m.orta, from);
  return { ...m, orta: replaceLeaf(without, onto, splitBeside(from, onto, zone)) };
}

export function isWide(m: Yerlesim, width: number): boolean {
  return width - m.sol - m.sag - 2 * SPLITTER >= WIDE_MIDDLE;
}

export function bringForward(m: Yerlesim, id: MovableId, width: number): Yerlesim {
  if (!isWide(m, width)) return { ...m, gizli: [otherMovable(id)] };
  const gizli = m.gizli.filter((g) => g !== id);
  // Only the untouched default arrangement widens; a resized one is the user's.
  const orta =
    gizli.length === 0 && JSON.stringify(nodeForm(m.orta)) === JSON.stringify(DEFAULT_ORTA) ? WIDE_ARRANGEMENT : m.orta;
  return { ...m, gizli, orta };
}

export function sendBack(m: Yerlesim, id: MovableId): Yerlesim {
  return m.gizli.includes(id) ? m : { ...m, gizli: [...m.gizli, id] };
}

export function afterLeavingVoice(m: Yerlesim): Yerlesim {
  return { ...m, gizli: ['ses'] };
}

export interface ChannelRef {
  readonly kind: string;
  /** It is the active channel. */
  readonly active: boolean;
  /** It is the voice room the user is in. */
  readonly inMyRoom: boolean;
}

export const channelPanel = (kind: string): MovableId => (kind === 'voice' ? 'ses' : 'mesajlar');
export const isChannelOpen = (c: ChannelRef): boolean => (c.kind === 'voice' ? c.inMyRoom : c.active);

export interface ChannelResult {
  readonly model: Yerlesim;
  /** Whether the caller should select the channel. */
  readonly select: boolean;
}

export function openChannelByClick(m: Yerlesim, c: ChannelRef, width: number, settingsOpen: boolean): ChannelResult {
  const panel = channelPanel(c.kind);
  const open = isChannelOpen(c);
  if (!settingsOpen && open && !m.gizli.includes(panel)) return { model: sendBack(m, panel), select: false };
  return { model: bringForward(m, panel, width), select: !open };
}

/** Drops a channel on panel `target` (`ayarlar` counts as `bos`). */
export function applyChannelDrop(m: Yerlesim, target: string, zone: Bolge, c: ChannelRef): ChannelResult {
  const panel = channelPanel(c.kind);
  const other = otherMovable(panel);
  const onto = target === 'ayarlar' ? 'bos' : target;
  if (onto !== 'bos' && !isMovable(onto)) return { model: m, select: false };
  const select = !isChannelOpen(c);
  if (onto === 'bos' || zone === 'orta') return { model: { ...m, gizli: [other] }, select };
  if (onto === panel) return { model: { ...m, gizli: m.gizli.filter((g) => g !== panel) }, select };
  return { model: { ...m, orta: splitBeside(panel, other, zone), gizli: [] }, select };
}

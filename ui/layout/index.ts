// Panel layout engine of the work area (the `yerlesim` container right of the server rail).
//
// Components (Yerlesim.tsx):
//   <YerlesimKabi className?>  the container; attaches the engine on mount, detaches on unmount.
//   <Panel panel={PanelId} as?="section"|"aside"|"div" className? ...>  a direct child of the
//       container with `data-panel`; `bos` and `ayarlar` start hidden. Takes no `style`/`hidden`:
//       the engine writes position, size and `hidden`.
//   <PanelBasligi panel={MovableId}>title</PanelBasligi>  head of `ses` / `mesajlar`: handle
//       button `panel-tutamac` (drag or arrow keys), the title, send-back button `panel-arkaya`.
//   <PanelTutamaci />, <ArkayaAtDugmesi panel />  the two head buttons on their own.
//
// Engine (engine.ts, one per page; also grouped as the object `yerlesim`):
//   attach(container), detach(container?)
//   openChannelByClick(kind, active, inMyRoom): boolean  whether to send `select_channel`
//   bringForward(id), sendBack(id), afterLeavingVoice(), reset()
//   openSettings(), closeSettings()  (closing dispatches "ayarlar-kapandi" on the `ayarlar` panel),
//   isSettingsOpen(), isWide(), currentLayout()
//
// Markup the engine reads inside the container: channel rows `.pm-liste[data-kanal]` with
// `data-tur` ("text" when absent), `data-secili`, `data-odada`, `data-ad`; category headers
// `[data-kategori-basligi=id]` (name from `data-ad`, else their text) with action buttons
// `.kategori-eylem`; `data-siralanabilir` on the `kanallar` panel enables reordering. A list
// that renders only the rows in view gives its whole order through `provideWholeOrder`. The
// container carries `data-gizli` (hidden ids), `data-ayarlar`, `data-tasiniyor`, `data-boyutlaniyor`.
// Nothing is laid out (no geometry, no attributes) while the container's clientWidth or
// clientHeight is 0: tests under jsdom stub both (see engine.test.tsx), and
// `document.elementsFromPoint` for drops.
//
// Model (model.ts, pure): the types below, the constants, and every function as `yerlesimModeli`.

import * as engine from './engine';

export {
  attach,
  detach,
  openChannelByClick,
  bringForward,
  sendBack,
  afterLeavingVoice,
  reset,
  openSettings,
  closeSettings,
  isSettingsOpen,
  isWide,
  currentLayout,
} from './engine';
export { provideWholeOrder, type OrderEntry } from './wholeOrder';
export { YerlesimKabi, Panel, PanelBasligi, PanelTutamaci, ArkayaAtDugmesi } from './Yerlesim';
export type { YerlesimKabiProps, PanelProps, PanelBasligiProps } from './Yerlesim';
export type {
  Yerlesim,
  Dugum,
  Bolme,
  TamDugum,
  Yon,
  Bolge,
  Rect,
  SplitterRecord,
  Geometry,
  PanelId,
  ModelPanelId,
  MovableId,
  ChannelRef,
  ChannelResult,
} from './model';
export {
  MOVABLE,
  MODEL_PANELS,
  WIDE_ARRANGEMENT,
  SPLITTER,
  PANEL_MIN,
  EDGE_ZONE,
  DRAG_THRESHOLD,
  KEY_STEP,
  WIDE_MIDDLE,
  DROP_RATIO,
} from './model';
export * as yerlesimModeli from './model';

/** The engine as one object. */
export const yerlesim = engine;

// Panel layout engine of the work area. Exported surface:
//
// Model (pure, model.ts): types `Yerlesim` (sol, sag, orta, gizli), `Dugum`, `Bolme`,
// `TamDugum`, `Yon`, `Bolge`, `Rect`, `SplitterRecord`, `Geometry`, `PanelId`,
// `ModelPanelId`, `MovableId`, `ChannelRef`, `ChannelResult`; `MOVABLE`, `MODEL_PANELS`,
// `WIDE_ARRANGEMENT` and the constants; `defaultLayout`, `parseLayout`, `isValidLayout`,
// `serializeLayout`, `fullTree`, `computeGeometry`, `minLength`, `divideLength`,
// `resizeSplit`, `applyMove`, `applyChannelDrop`, `openChannelByClick` (model form),
// `bringForward`, `sendBack`, `afterLeavingVoice`, `isWide`, `zoneOf`, `previewRect`.
export * from './model';

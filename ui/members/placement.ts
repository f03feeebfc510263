// Where the profile card goes: beside its anchor, flipped to the anchor's left
// when it would leave the window, and kept inside the window vertically.

export const CARD_WIDTH = 300;
export const CARD_MARGIN = 8;

export interface AnchorBox {
  readonly left: number;
  readonly right: number;
  readonly top: number;
}

export interface Viewport {
  readonly width: number;
  readonly height: number;
}

export function placeCard(anchor: AnchorBox | null, cardHeight: number, view: Viewport): { x: number; y: number } {
  let x: number;
  if (anchor) {
    x = anchor.right + CARD_MARGIN;
    if (x + CARD_WIDTH > view.width - CARD_MARGIN) x = anchor.left - CARD_WIDTH - CARD_MARGIN;
  } else {
    x = (view.width - CARD_WIDTH) / 2;
    if (x < CARD_MARGIN) x = CARD_MARGIN;
  }
  x = Math.max(CARD_MARGIN, x);
  let y = anchor ? anchor.top : (view.height - cardHeight) / 2;
  y = Math.min(Math.max(CARD_MARGIN, y), view.height - cardHeight - CARD_MARGIN);
  return { x: Math.round(x), y: Math.round(y) };
}

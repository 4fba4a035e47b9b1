/** The control surface's fixed layout, in design pixels. */
export interface MiniLayout {
  topSpace: number;
  bottomSpace: number;
  sideSpace: number;
  cardW: number;
  cardH: number;
  cardR: number;
  heroDy: number;
  subDy: number;
  subSpread: number;
  heroKnobPx: number;
  smallKnobPx: number;
  knobGap: number;
  titlePx: number;
  logoPx: number;
  knobGroupNudge: { x: number; y: number };
}

export const MINI_LAYOUT_DEFAULTS: Readonly<MiniLayout> = Object.freeze({
  topSpace: 70,
  bottomSpace: 70,
  sideSpace: 35,
  cardW: 306,
  cardH: 302,
  cardR: 38,
  heroDy: -54,
  subDy: 50,
  subSpread: 74,
  heroKnobPx: 129,
  smallKnobPx: 57,
  knobGap: 14,
  titlePx: 42,
  logoPx: 42,
  knobGroupNudge: Object.freeze({ x: 0, y: 0 }),
});

/** Control text sizes are written as nominal sizes times this factor. */
export const TEXT_SCALE_BAKED = 0.88;

export const MIN_COLUMN_PX = { large: 140, small: 90 } as const;
export type KnobSize = keyof typeof MIN_COLUMN_PX;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface KnobPlacement {
  size: KnobSize;
  sizePx: number;
  columnPx: number;
  centre: { x: number; y: number };
  left: number;
  top: number;
}

export interface CanvasGeometry {
  width: number;
  height: number;
  card: Box;
  cardCentre: { x: number; y: number };
  knobs: { lumor: KnobPlacement; drive: KnobPlacement; derez: KnobPlacement };
  titleBand: Box;
  logoBand: Box;
  editRow: Box;
}

function placeKnob(size: KnobSize, sizePx: number, x: number, y: number): KnobPlacement {
  const columnPx = Math.max(sizePx, MIN_COLUMN_PX[size]);
  return { size, sizePx, columnPx, centre: { x, y }, left: x - columnPx / 2, top: y - sizePx / 2 };
}

/** Where everything on the canvas goes, derived from the layout record. */
export function canvasGeometry(l: MiniLayout = MINI_LAYOUT_DEFAULTS): CanvasGeometry {
  const width = l.cardW + 2 * l.sideSpace;
  const height = l.topSpace + l.cardH + l.bottomSpace;
  const card = { left: l.sideSpace, top: l.topSpace, width: l.cardW, height: l.cardH };
  const cx = card.left + l.cardW / 2;
  const cy = card.top + l.cardH / 2;
  const logoCentre = l.topSpace + l.cardH + l.bottomSpace / 2;
  return {
    width,
    height,
    card,
    cardCentre: { x: cx, y: cy },
    knobs: {
      lumor: placeKnob('large', l.heroKnobPx, cx, cy + l.heroDy),
      drive: placeKnob('small', l.smallKnobPx, cx - l.subSpread, cy + l.subDy),
      derez: placeKnob('small', l.smallKnobPx, cx + l.subSpread, cy + l.subDy),
    },
    titleBand: { left: 0, top: 0, width, height: 2 * (l.topSpace / 2) },
    logoBand: { left: 0, top: logoCentre - l.logoPx / 2, width, height: l.logoPx },
    editRow: {
      left: l.sideSpace,
      top: cy + l.subDy + l.smallKnobPx / 2 + l.knobGap + 5.5 - 8,
      width: l.cardW,
      height: 16,
    },
  };
}

// The stage-order popup's model: the order table shared with the plug-in, and the drag rule
// that decides which slot a dragged stage word falls into.

export type Stage = 'drive' | 'lumor' | 'derez';
export type StageOrder = readonly [Stage, Stage, Stage];

/** Row i is the order that `char_order` index i selects; the plug-in uses the same table. */
export const CHAR_ORDER_TABLE: readonly StageOrder[] = [
  ['drive', 'lumor', 'derez'],
  ['drive', 'derez', 'lumor'],
  ['lumor', 'drive', 'derez'],
  ['lumor', 'derez', 'drive'],
  ['derez', 'drive', 'lumor'],
  ['derez', 'lumor', 'drive'],
];

export const STAGE_LABEL: Readonly<Record<Stage, string>> = { drive: 'DRIVE', lumor: 'LUMOR', derez: 'DEREZ' };

export const ORDER_COUNT = CHAR_ORDER_TABLE.length;

export function charOrderIndexOf(order: readonly Stage[]): number {
  const index = CHAR_ORDER_TABLE.findIndex((row) => row.every((s, i) => order[i] === s));
  return index < 0 ? 0 : index;
}

export function chainFromIndex(index: number): Stage[] {
  const i = Math.min(ORDER_COUNT - 1, Math.max(0, Math.round(Number.isFinite(index) ? index : 0)));
  return [...CHAR_ORDER_TABLE[i]];
}

/** Popup geometry in design pixels of the canvas. */
export const POP = { left: 94, top: 216.1, width: 188, height: 143, radius: 22 } as const;
export const SLOT_W = 46;
export const GAP_W = 8;
export const RAIL_W = 3 * SLOT_W + 2 * GAP_W;
export const RAIL_LEFT = POP.left + (POP.width - RAIL_W) / 2;
export const SLOT_CENTRES = [0, 1, 2].map((i) => RAIL_LEFT + SLOT_W / 2 + i * (SLOT_W + GAP_W));
export const TEXT_OFFSET = 7;
export const TITLE_TOP = 22 + TEXT_OFFSET;
export const SLOT_NUMBER_TOP = 76 + TEXT_OFFSET;
export const WORD_TOP = 97 + TEXT_OFFSET;
export const DRAG_THRESHOLD_PX = 4;
export const HYSTERESIS_PX = 7;
export const TRAVEL_LIMIT_PX = 12;
export const SETTLE_MS = 260;
export const SHIFT_MS = 220;
export const EASE = 'cubic-bezier(0.22, 1, 0.36, 1)';
export const PENDING_TIMEOUT_MS = 1500;

/** Where the dragged word's centre goes: the pointer, kept a little beyond the outer slots. */
export function dragCentre(startSlot: number, dx: number): number {
  const p = SLOT_CENTRES[startSlot] + dx;
  return Math.min(SLOT_CENTRES[2] + TRAVEL_LIMIT_PX, Math.max(SLOT_CENTRES[0] - TRAVEL_LIMIT_PX, p));
}

/**
 * The position a stage at position `u` moves to when its word's centre is at `p`. A word must
 * pass a midpoint between slots by more than the hysteresis before it swaps.
 */
export function targetPosition(p: number, u: number): number {
  let m = u;
  for (let b = 0; b <= 2; ++b) {
    const mid = (SLOT_CENTRES[b] + SLOT_CENTRES[Math.min(b + 1, 2)]) / 2;
    if (b < u && p < mid - HYSTERESIS_PX) m = Math.min(m, b);
    if (b >= u && b < 2 && p > mid + HYSTERESIS_PX) m = Math.max(m, b + 1);
  }
  return m;
}

/** A copy of the order with the stage at `from` moved to `to`. */
export function moveStage(order: readonly Stage[], from: number, to: number): Stage[] {
  const next = [...order];
  const [stage] = next.splice(from, 1);
  next.splice(to, 0, stage);
  return next;
}

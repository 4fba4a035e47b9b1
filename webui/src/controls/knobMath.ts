// The knob's arithmetic: angles, drag and wheel steps, the indicator's proportions, the value
// text and the typed-entry parser. Pure, so the views stay thin.

export const SWEEP_START_DEG = -135;
export const SWEEP_DEG = 270;

export const KNOB_BOX = 100;
export const BODY_RADIUS = 43;
export const RING_RADIUS = 44;
export const ARC_RADIUS = 38;
export const ARC_WIDTH = 4.2;
export const MIN_SUPERSAMPLE = 3;

export const INDICATOR = { length: 9, gap: 6.5, width: 1.85, opacity: 1, sizeExponent: 0.5, referenceDiameter: 117 } as const;
export const BODY_SHADOW_SHIFT = 1.25;

/** Design pixels of vertical travel for the whole range. */
export const DRAG_RANGE_PX = 200;
export const FINE_DRAG_RANGE_PX = 800;
export const WHEEL_STEP = 0.01;
export const FINE_WHEEL_STEP = 0.002;

export const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** Angle of a value in degrees, 0 straight up, growing clockwise. */
export const valueAngle = (value: number) => SWEEP_START_DEG + clamp01(value) * SWEEP_DEG;

/** Point at a radius and angle around the centre of the 100-unit box. */
export function polar(radius: number, angleDeg: number): { x: number; y: number } {
  const a = (angleDeg * Math.PI) / 180;
  return { x: KNOB_BOX / 2 + radius * Math.sin(a), y: KNOB_BOX / 2 - radius * Math.cos(a) };
}

/** SVG path of a clockwise arc around the box's centre. */
export function arcPath(radius: number, fromDeg: number, toDeg: number): string {
  const a = polar(radius, fromDeg);
  const b = polar(radius, toDeg);
  const largeArc = toDeg - fromDeg > 180 ? 1 : 0;
  const f = (n: number) => n.toFixed(3);
  return `M ${f(a.x)} ${f(a.y)} A ${radius} ${radius} 0 ${largeArc} 1 ${f(b.x)} ${f(b.y)}`;
}

/** The indicator line in box units for a dial of `diameterPx`: smaller dials get a bolder mark. */
export function indicatorGeometry(diameterPx: number): { outer: number; inner: number; width: number } {
  const f = (KNOB_BOX / diameterPx) * Math.pow(diameterPx / INDICATOR.referenceDiameter, INDICATOR.sizeExponent);
  const outer = ARC_RADIUS - ARC_WIDTH / 2 - INDICATOR.gap * f;
  const length = Math.min(INDICATOR.length * f, Math.max(0, outer - 2));
  return { outer, inner: outer - length, width: INDICATOR.width * f };
}

/** Value after dragging from `startY` to `y` (screen pixels) at stage scale `scale`. */
export function dragValue(startValue: number, startY: number, y: number, fine: boolean, scale: number): number {
  const range = fine ? FINE_DRAG_RANGE_PX : DRAG_RANGE_PX;
  return clamp01(startValue + (startY - y) / (range * (scale > 0 ? scale : 1)));
}

/** Value after one wheel event, or null when the wheel pushes against an end (or doesn't turn). */
export function wheelValue(value: number, deltaY: number, fine: boolean): number | null {
  const direction = Math.sign(deltaY);
  if (direction === 0 || Number.isNaN(direction)) return null;
  if ((value <= 0 && direction > 0) || (value >= 1 && direction < 0)) return null;
  return clamp01(value - direction * (fine ? FINE_WHEEL_STEP : WHEEL_STEP));
}

/**
 * Whole percent of a value. The plug-in reports single-precision values, so 0.29 arrives as
 * 0.28999999…; a hair of tolerance keeps that from showing as 28%.
 */
export const wholePercent = (v: number) => Math.floor(100 * v + 1e-4);

export const BYPASS_BELOW = 0.0015;

export function formatKnobValue(id: string, v: number): string {
  if (id === 'lumor' && v < BYPASS_BELOW) return 'BYPASSED';
  return `${wholePercent(v)}%`;
}

/** Typed text to a scaled value: commas dropped, the first number taken, read as percent. */
export function parsePercentText(text: string): number | null {
  const match = /-?(?:\d+\.?\d*|\.\d+)/.exec(text.replace(/,/g, ''));
  if (!match) return null;
  const value = Number(match[0]) / 100;
  return Number.isFinite(value) ? value : null;
}

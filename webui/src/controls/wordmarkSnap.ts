// Keeps the wordmark's baseline and cap line on whole device pixels, so its horizontal edges
// stay crisp at every window scale.

export const WORDMARK_BASELINE = 856.5;
export const WORDMARK_CAP_HEIGHT = 744;
export const WORDMARK_EM = 1000;

export interface WordmarkSnap {
  /** Outline stroke in path units: about half a device pixel. */
  strokeWidth: number;
  /** Shift in the measured (screen CSS pixel) space. */
  dx: number;
  dy: number;
  /** Vertical scale about the baseline. */
  scaleY: number;
  /** Baseline position in path units, the origin of the vertical scale. */
  baseline: number;
}

/**
 * @param box the wordmark's measured box without any snapping (top, left, height h)
 * @param designPx the wordmark's height in design pixels
 * @param scale the stage scale
 * @param dpr the device pixel ratio
 */
export function wordmarkSnap(box: { top: number; left: number; height: number }, designPx: number, scale: number, dpr: number): WordmarkSnap {
  const h = box.height;
  if (!(h > 0)) return { strokeWidth: 0, dx: 0, dy: 0, scaleY: 1, baseline: WORDMARK_BASELINE };
  const q = ((designPx * scale) / h) * dpr;
  const B = box.top * q + (WORDMARK_BASELINE * h * q) / WORDMARK_EM;
  const C = box.top * q + ((WORDMARK_BASELINE - WORDMARK_CAP_HEIGHT) * h * q) / WORDMARK_EM;
  const rB = Math.round(B);
  const rC = Math.round(C);
  return {
    strokeWidth: (12 * designPx) / (h * q),
    dy: (rB - B) / q,
    dx: (Math.round(box.left * q) - box.left * q) / q,
    scaleY: rB === rC ? 1 : (rB - rC) / (B - C),
    baseline: WORDMARK_BASELINE,
  };
}

/**
 * Captures a pointer when the engine allows it. A pointer the engine doesn't know (a synthetic
 * event, or one already gone) makes setPointerCapture throw; the gesture still works without it.
 */
export function capturePointer(element: Element, pointerId: number): void {
  try {
    element.setPointerCapture?.(pointerId);
  } catch {
    // Moves outside the element are then simply not seen.
  }
}

import { getSliderState as juceGetSliderState, type SliderState } from 'juce-framework-frontend';
import { PARAM_DEFAULTS_SCALED } from './params';

export type { SliderState, SliderProperties } from 'juce-framework-frontend';

/** The shared state of a slider relay; created on first use when the library has none yet. */
export function getSliderState(name: string): SliderState {
  return juceGetSliderState(name);
}

const finiteOr = (v: number, fallback: number) => (Number.isFinite(v) ? v : fallback);

export function readNormalised(state: SliderState): number {
  return finiteOr(state.getNormalisedValue(), 0);
}

export function readScaled(state: SliderState): number {
  return finiteOr(state.getScaledValue(), 0);
}

/**
 * Sets a normalised value (the library snaps it and sends the scaled result) and lets every
 * view bound to the relay redraw from it at once; the plug-in's echo overwrites it later.
 */
export function setNormalised(state: SliderState, normalised: number): void {
  state.setNormalisedValue(normalised);
  state.valueChangedEvent.callListeners();
}

/**
 * Normalised position of a scaled value under the relay's reported range, or undefined when
 * that range is unusable (not finite, or end not above start).
 */
function normalisedTarget(state: SliderState, scaled: number): number | undefined {
  const { start, end, skew } = state.properties;
  if (!Number.isFinite(start) || !Number.isFinite(end) || !(end > start)) return undefined;
  if (!Number.isFinite(scaled)) return undefined;
  const p = (scaled - start) / (end - start);
  return Number.isFinite(skew) && skew !== 1 ? Math.pow(p, skew) : p;
}

function sendAsGesture(state: SliderState, normalised: number): void {
  state.sliderDragStarted();
  setNormalised(state, normalised);
  state.sliderDragEnded();
}

/**
 * One complete gesture to a scaled value, clamped to the range. Returns the normalised value
 * sent, or undefined (and sends nothing) when the range is unusable.
 */
export function setScaled(state: SliderState, scaled: number): number | undefined {
  const { start, end } = state.properties;
  const target = normalisedTarget(state, Math.min(end, Math.max(start, scaled)));
  if (target === undefined) return undefined;
  sendAsGesture(state, target);
  return target;
}

/** One complete gesture to the page's default for the parameter. */
export function resetToDefault(id: string, state: SliderState = getSliderState(id)): void {
  const target = normalisedTarget(state, PARAM_DEFAULTS_SCALED[id]);
  if (target === undefined) return;
  sendAsGesture(state, target);
}

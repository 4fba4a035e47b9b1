import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { addBackendEventListener } from './backend';
import {
  getSliderState,
  readNormalised,
  resetToDefault,
  setNormalised,
  setScaled,
  type SliderProperties,
  type SliderState,
} from './slider';
import type { Meters } from './types';

export interface JuceSlider {
  normalised: number;
  scaled: number;
  setNormalised(v: number): void;
  dragStart(): void;
  dragEnd(): void;
  setScaled(v: number): number | undefined;
  resetToDefault(): void;
  state: SliderState;
  label: string;
  min: number;
  max: number;
}

function subscribeTo(list: SliderState['valueChangedEvent']) {
  return (onChange: () => void) => {
    const id = list.addListener(onChange);
    return () => list.removeListener(id);
  };
}

/** Binds a view to the shared slider state of a relay for the view's lifetime. */
export function useJuceSlider(id: string): JuceSlider {
  const state = useMemo(() => getSliderState(id), [id]);
  const subscribeValue = useMemo(() => subscribeTo(state.valueChangedEvent), [state]);
  const subscribeProps = useMemo(() => subscribeTo(state.propertiesChangedEvent), [state]);

  // The library replaces the properties object on every report, so its identity marks a change.
  const scaledRaw = useSyncExternalStore(subscribeValue, () => state.scaledValue);
  const properties: SliderProperties = useSyncExternalStore(subscribeProps, () => state.properties);

  const dragStart = useCallback(() => state.sliderDragStarted(), [state]);
  const dragEnd = useCallback(() => state.sliderDragEnded(), [state]);
  const setNorm = useCallback((v: number) => setNormalised(state, v), [state]);
  const setScaledCb = useCallback((v: number) => setScaled(state, v), [state]);
  const reset = useCallback(() => resetToDefault(id, state), [id, state]);

  return {
    normalised: readNormalised(state),
    scaled: Number.isFinite(scaledRaw) ? scaledRaw : 0,
    setNormalised: setNorm,
    dragStart,
    dragEnd,
    setScaled: setScaledCb,
    resetToDefault: reset,
    state,
    label: properties.name || id,
    min: Number.isFinite(properties.start) ? properties.start : 0,
    max: Number.isFinite(properties.end) ? properties.end : 1,
  };
}

const useIsomorphicLayoutEffect = typeof window === 'undefined' ? useEffect : useLayoutEffect;

/**
 * Listens to a named event while the view exists. Always calls the newest handler; registers
 * again only when the event id changes.
 */
export function useJuceBackendEvent<T = unknown>(eventId: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useIsomorphicLayoutEffect(() => {
    latest.current = handler;
  });

  useEffect(() => {
    const remove = addBackendEventListener<T>(eventId, (payload) => latest.current(payload));
    return () => remove?.();
  }, [eventId]);
}

export const INITIAL_METERS: Readonly<Meters> = Object.freeze({
  inRms: 0,
  outRms: 0,
  inL: 0,
  inR: 0,
  outL: 0,
  outR: 0,
  bass: 0,
  mid: 0,
  high: 0,
});

/** The latest "meters" payload, each event replacing the previous one whole. */
export function useJuceMeters(): Meters {
  const [meters, setMeters] = useState<Meters>(INITIAL_METERS);
  useJuceBackendEvent<Meters>('meters', setMeters);
  return meters;
}

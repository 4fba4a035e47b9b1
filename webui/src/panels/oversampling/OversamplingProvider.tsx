import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { emitToBackend, getInitialisationData, useJuceBackendEvent } from '../../bridge';

/** Factors the plug-in runs its chain at while playing; 1 is off. */
export const PLAYING_FACTORS: readonly number[] = [1, 2, 4, 8, 16];
/** The offline-render factor that follows the playing one. */
export const SAME_AS_PLAYING = 0;
export const RENDER_FACTORS: readonly number[] = [SAME_AS_PLAYING, ...PLAYING_FACTORS];

export interface OversamplingFactors {
  playing: number;
  render: number;
}

export const DEFAULT_OVERSAMPLING: Readonly<OversamplingFactors> = Object.freeze({ playing: 1, render: SAME_AS_PLAYING });

export interface Oversampling extends Readonly<OversamplingFactors> {
  /** Asks the plug-in for new factors; the one left out keeps its current value. */
  choose(change: Partial<OversamplingFactors>): void;
}

const isPlayingFactor = (v: unknown): v is number => typeof v === 'number' && PLAYING_FACTORS.includes(v);
const isRenderFactor = (v: unknown): v is number => typeof v === 'number' && RENDER_FACTORS.includes(v);

/** Each value that isn't one of its choices keeps the one in `fallback`. */
function readFactors(playing: unknown, render: unknown, fallback: OversamplingFactors): OversamplingFactors {
  return {
    playing: isPlayingFactor(playing) ? playing : fallback.playing,
    render: isRenderFactor(render) ? render : fallback.render,
  };
}

function fromReport(payload: unknown, current: OversamplingFactors): OversamplingFactors {
  if (payload === null || typeof payload !== 'object') return current;
  const { playing, render } = payload as Partial<Record<keyof OversamplingFactors, unknown>>;
  return readFactors(playing, render, current);
}

// What views outside a provider see: the defaults, and no way to change them.
const PLACEHOLDER: Oversampling = Object.freeze({ ...DEFAULT_OVERSAMPLING, choose: () => {} });

const OversamplingContext = createContext<Oversampling>(PLACEHOLDER);

export function useOversampling(): Oversampling {
  return useContext(OversamplingContext);
}

/**
 * The plug-in's oversampling factors. Mounted for the page's lifetime, so the view shows a
 * restored project's factors whenever it opens. A choice shows at once; the plug-in's answer
 * then sets what it actually took.
 */
export function OversamplingProvider({ children }: { children?: ReactNode }) {
  const [factors, setFactors] = useState<OversamplingFactors>(() =>
    readFactors(getInitialisationData('oversampling'), getInitialisationData('renderOversampling'), DEFAULT_OVERSAMPLING),
  );
  // Mirror of the state: a choice made before the page has drawn a report builds on that report.
  const latest = useRef(factors);

  const show = useCallback((next: OversamplingFactors) => {
    latest.current = next;
    setFactors(next);
  }, []);

  useJuceBackendEvent('oversampling', (payload) => show(fromReport(payload, latest.current)));

  const choose = useCallback(
    (change: Partial<OversamplingFactors>) => {
      const next = readFactors(change.playing, change.render, latest.current);
      show(next);
      emitToBackend('setOversampling', { playing: next.playing, render: next.render });
    },
    [show],
  );

  const value = useMemo<Oversampling>(() => ({ ...factors, choose }), [factors, choose]);
  return <OversamplingContext.Provider value={value}>{children}</OversamplingContext.Provider>;
}

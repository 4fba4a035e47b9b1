import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { emitToBackend, getInitialisationData, useJuceBackendEvent } from '../../bridge';

/** Parameter id → MIDI CC number, as the plug-in reports it. */
export type MidiMappings = Readonly<Record<string, number>>;

export interface MidiLearn {
  mappings: MidiMappings;
  armedParam: string | null;
  learnMode: boolean;
  mappingFor(id: string): number | undefined;
  isArmed(id: string): boolean;
  arm(id: string): void;
  cancel(): void;
  unlearn(id: string): void;
  toggleLearn(id: string): void;
  setLearnMode(on: boolean): void;
  toggleLearnMode(): void;
}

const NO_MAPPINGS: MidiMappings = Object.freeze({});

function ccOf(mappings: MidiMappings, id: string): number | undefined {
  if (!Object.prototype.hasOwnProperty.call(mappings, id)) return undefined;
  const cc = mappings[id];
  return typeof cc === 'number' && Number.isFinite(cc) ? cc : undefined;
}

/**
 * Anything but a plain object (null, a missing payload, a list) means nothing is mapped. A copy,
 * so that whoever handed the object over can't change the page's view of it.
 */
function toMappings(payload: unknown): MidiMappings {
  return payload !== null && typeof payload === 'object' && !Array.isArray(payload)
    ? { ...(payload as MidiMappings) }
    : NO_MAPPINGS;
}

function toArmed(payload: unknown): string | null {
  return typeof payload === 'string' && payload !== '' ? payload : null;
}

const noop = () => {};

// What views outside a provider see: nothing mapped, nothing armed, and no way to change that.
const PLACEHOLDER: MidiLearn = Object.freeze({
  mappings: NO_MAPPINGS,
  armedParam: null,
  learnMode: false,
  mappingFor: () => undefined,
  isArmed: () => false,
  arm: noop,
  cancel: noop,
  unlearn: noop,
  toggleLearn: noop,
  setLearnMode: noop,
  toggleLearnMode: noop,
});

const MidiLearnContext = createContext<MidiLearn>(PLACEHOLDER);

export function useMidiLearn(): MidiLearn {
  return useContext(MidiLearnContext);
}

/** The page's MIDI-learn state. The plug-in learns and keeps the mappings; this shows and asks. */
export function MidiLearnProvider({ children }: { children?: ReactNode }) {
  const [mappings, setMappings] = useState<MidiMappings>(() => toMappings(getInitialisationData('midiMappings')));
  const [armedParam, setArmedState] = useState<string | null>(null);
  const [learnMode, setLearnModeState] = useState(false);

  // Mirrors of the state, so two requests within one render (a fast double click) each see the
  // outcome of the one before.
  const armedRef = useRef<string | null>(null);
  const mappingsRef = useRef(mappings);
  const learnModeRef = useRef(false);

  const setArmed = useCallback((id: string | null) => {
    armedRef.current = id;
    setArmedState(id);
  }, []);

  useJuceBackendEvent('midiMappings', (payload) => {
    mappingsRef.current = toMappings(payload);
    setMappings(mappingsRef.current);
  });
  useJuceBackendEvent('midiLearnState', (payload) => setArmed(toArmed(payload)));

  const arm = useCallback(
    (id: string) => {
      emitToBackend('midiLearnArm', id);
      setArmed(id);
    },
    [setArmed],
  );

  const cancel = useCallback(() => {
    emitToBackend('midiLearnCancel', null);
    setArmed(null);
  }, [setArmed]);

  // The badge stays until the plug-in's next mapping list leaves the id out.
  const unlearn = useCallback((id: string) => emitToBackend('midiUnlearn', id), []);

  const toggleLearn = useCallback(
    (id: string) => {
      if (armedRef.current === id) cancel();
      else if (ccOf(mappingsRef.current, id) !== undefined) unlearn(id);
      else arm(id);
    },
    [arm, cancel, unlearn],
  );

  const setLearnMode = useCallback(
    (on: boolean) => {
      learnModeRef.current = on;
      setLearnModeState(on);
      if (!on) cancel();
    },
    [cancel],
  );

  const toggleLearnMode = useCallback(() => setLearnMode(!learnModeRef.current), [setLearnMode]);

  // Escape abandons a learn. Listening in the bubbling phase lets an open value field keep
  // its own Escape by stopping it first.
  useEffect(() => {
    if (armedParam === null) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      cancel();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [armedParam, cancel]);

  const value = useMemo<MidiLearn>(
    () => ({
      mappings,
      armedParam,
      learnMode,
      mappingFor: (id) => ccOf(mappings, id),
      isArmed: (id) => armedParam === id,
      arm,
      cancel,
      unlearn,
      toggleLearn,
      setLearnMode,
      toggleLearnMode,
    }),
    [mappings, armedParam, learnMode, arm, cancel, unlearn, toggleLearn, setLearnMode, toggleLearnMode],
  );

  return <MidiLearnContext.Provider value={value}>{children}</MidiLearnContext.Provider>;
}

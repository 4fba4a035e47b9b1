import type { MouseEvent, PointerEvent } from 'react';
import { useMidiLearn } from './MidiLearnProvider';
import './midiLearn.css';

export interface KnobLearnMarksProps {
  paramId: string;
  label: string;
  sizePx: number;
}

const stop = (event: MouseEvent | PointerEvent) => event.stopPropagation();

/**
 * The MIDI-learn marks of one knob, in a box the size of its dial, laid over the dial. Only the
 * learn-mode circle takes pointer input; it keeps its presses and double-clicks from the knob
 * so that learning never drags or resets it.
 */
export default function KnobLearnMarks({ paramId, label, sizePx }: KnobLearnMarksProps) {
  const { learnMode, isArmed, mappingFor, toggleLearn } = useMidiLearn();
  const armed = isArmed(paramId);
  const cc = mappingFor(paramId);
  const state = armed ? 'armed' : cc !== undefined ? 'mapped' : 'unmapped';

  return (
    <div className="midi-learn-marks" data-learn-state={state} style={{ width: sizePx, height: sizePx }}>
      {learnMode ? (
        <button
          type="button"
          className="midi-learn-target"
          data-state={state}
          aria-label={`MIDI learn ${label}`}
          aria-pressed={armed}
          onPointerDown={stop}
          onMouseDown={stop}
          onClick={(event) => {
            event.stopPropagation();
            toggleLearn(paramId);
          }}
          onDoubleClick={(event) => {
            event.preventDefault();
            event.stopPropagation();
          }}
        />
      ) : (
        armed && <span className="midi-learn-ring" aria-hidden="true" />
      )}
      {cc !== undefined && !armed && <span className="midi-learn-badge">CC{cc}</span>}
    </div>
  );
}

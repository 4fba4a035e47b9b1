import { KeyboardMusic } from 'lucide-react';
import { useMidiLearn } from './MidiLearnProvider';
import './midiLearn.css';

/** Switches MIDI-learn mode, in which a click on a knob arms, cancels or removes its mapping. */
export default function LearnModeButton({ className }: { className?: string }) {
  const { learnMode, toggleLearnMode } = useMidiLearn();
  return (
    <button
      type="button"
      className={className ? `midi-learn-mode-button ${className}` : 'midi-learn-mode-button'}
      aria-label="MIDI learn mode"
      aria-pressed={learnMode}
      title="MIDI learn: click a knob, then move a controller"
      onClick={toggleLearnMode}
    >
      <KeyboardMusic size={12} strokeWidth={1.75} aria-hidden="true" />
    </button>
  );
}

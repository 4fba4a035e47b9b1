export { MidiLearnProvider, useMidiLearn, type MidiLearn, type MidiMappings } from './MidiLearnProvider';
export { default as KnobLearnMarks, type KnobLearnMarksProps } from './KnobLearnMarks';
export { default as LearnModeButton } from './LearnModeButton';

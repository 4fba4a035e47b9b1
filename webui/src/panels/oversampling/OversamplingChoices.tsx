import { useId } from 'react';
import { PLAYING_FACTORS, RENDER_FACTORS, SAME_AS_PLAYING, useOversampling, type OversamplingFactors } from './OversamplingProvider';
import './oversampling.css';

const factorLabel = (factor: number) => (factor === 1 ? 'Off' : `${factor}×`);
const renderLabel = (factor: number) => (factor === SAME_AS_PLAYING ? 'Same as playing' : factorLabel(factor));

interface ChoiceProps {
  label: string;
  factors: readonly number[];
  labelOf(factor: number): string;
  value: number;
  onChoose(factor: number): void;
}

function Choice({ label, factors, labelOf, value, onChoose }: ChoiceProps) {
  const id = useId();
  return (
    <div className="oversampling-choice">
      <label className="oversampling-label" htmlFor={id}>
        {label}
      </label>
      <select id={id} className="oversampling-select" value={value} onChange={(e) => onChoose(Number(e.target.value))}>
        {factors.map((factor) => (
          <option key={factor} value={factor}>
            {labelOf(factor)}
          </option>
        ))}
      </select>
    </div>
  );
}

/** The two oversampling choices: while playing, and for the host's offline render. */
export default function OversamplingChoices() {
  const { playing, render, choose } = useOversampling();
  const set = (key: keyof OversamplingFactors) => (factor: number) => choose({ [key]: factor });
  return (
    <div className="oversampling">
      <Choice label="Oversampling" factors={PLAYING_FACTORS} labelOf={factorLabel} value={playing} onChoose={set('playing')} />
      <Choice label="Offline rendering" factors={RENDER_FACTORS} labelOf={renderLabel} value={render} onChoose={set('render')} />
      <p className="oversampling-hint">Higher settings cost more CPU and add latency.</p>
    </div>
  );
}

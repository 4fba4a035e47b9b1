import { useCallback, useState, type MouseEvent } from 'react';
import { controlParameterIndexAttr, useJuceSlider } from '../bridge';
import KnobValueInput from './KnobValueInput';
import { formatKnobValue, parsePercentText } from './knobMath';
import type { KnobSize } from './layout';
import RotaryKnob from './RotaryKnob';

export interface KnobProps {
  id: string;
  label: string;
  size: KnobSize;
  sizePx: number;
  columnPx: number;
  labelPx: number;
  /** While learning MIDI controllers, knobs neither reset nor take typed values. */
  learnMode?: boolean;
  /** The MIDI-learn marks drawn over the dial. */
  marks?: React.ReactNode;
}

/** One knob column: dial, label and value text, bound to its parameter. */
export default function Knob({ id, label, size, sizePx, columnPx, labelPx, learnMode = false, marks }: KnobProps) {
  const slider = useJuceSlider(id);
  const [live, setLive] = useState<number | null>(null);
  const value = live ?? slider.scaled;

  const onDoubleClick = useCallback(
    (e: MouseEvent) => {
      if (learnMode) return;
      e.preventDefault();
      slider.resetToDefault();
    },
    [learnMode, slider],
  );

  return (
    <div
      className={`knob knob-${size}`}
      data-param={id}
      style={{ width: columnPx }}
      onDoubleClick={onDoubleClick}
      {...controlParameterIndexAttr(id)}
    >
      <div className="knob-dial" style={{ width: sizePx, height: sizePx }}>
        <RotaryKnob
          value={slider.normalised}
          onChange={slider.setNormalised}
          onDragStart={slider.dragStart}
          onDragEnd={slider.dragEnd}
          onLiveValue={setLive}
          size={sizePx}
          ariaLabel={label}
        />
        {marks}
      </div>
      <div className="knob-label" style={{ fontSize: labelPx }}>
        {label}
      </div>
      <div className="knob-value-row" style={{ fontSize: labelPx }}>
        <KnobValueInput
          formatted={formatKnobValue(id, value)}
          parse={parsePercentText}
          onCommit={slider.setScaled}
          disabled={learnMode}
        />
      </div>
    </div>
  );
}

import { useCallback, useEffect, useRef, type ChangeEvent } from 'react';
import { controlParameterIndexAttr, useJuceSlider } from '../bridge';

const CHAR_ORDER_TEXT = [
  'Drive Lumor Derez',
  'Drive Derez Lumor',
  'Lumor Drive Derez',
  'Lumor Derez Drive',
  'Derez Drive Lumor',
  'Derez Lumor Drive',
];

function valueText(id: string, scaled: number, interval: number): string {
  if (id === 'char_order') return `${Math.round(scaled)} · ${CHAR_ORDER_TEXT[Math.round(scaled)] ?? '?'}`;
  return interval >= 1 ? String(Math.round(scaled)) : scaled.toFixed(3);
}

/**
 * One relay: its value as the plug-in reports it, and a range input that moves it with the
 * same gesture a knob makes (start, values, end). Double-click the value to reset.
 */
export default function ParamRow({ id }: { id: string }) {
  const slider = useJuceSlider(id);
  const { dragStart, dragEnd, setNormalised } = slider;
  const gesture = useRef<AbortController | null>(null);

  const endGesture = useCallback(() => {
    if (!gesture.current) return;
    gesture.current.abort();
    gesture.current = null;
    dragEnd();
  }, [dragEnd]);

  const beginGesture = useCallback(() => {
    if (gesture.current) return;
    gesture.current = new AbortController();
    // The release may land outside the input, so the window decides when the drag is over.
    const opts = { capture: true, signal: gesture.current.signal };
    window.addEventListener('pointerup', endGesture, opts);
    window.addEventListener('pointercancel', endGesture, opts);
    window.addEventListener('blur', endGesture, opts);
    dragStart();
  }, [dragStart, endGesture]);

  useEffect(() => endGesture, [endGesture]);

  const onChange = (e: ChangeEvent<HTMLInputElement>) => {
    const v = Number(e.target.value);
    // The engine reads a range value back rounded to fewer digits than it was given, and reports
    // that as a change when the pointer is released: a change that isn't one sends nothing.
    if (!Number.isFinite(v) || Math.abs(v - slider.normalised) < 1e-9) return;
    if (gesture.current) {
      setNormalised(v);
    } else {
      // Keyboard steps arrive without a pointer: each is a gesture of its own.
      dragStart();
      setNormalised(v);
      dragEnd();
    }
  };

  return (
    <div className="param-row" data-param={id} {...controlParameterIndexAttr(id)}>
      <span className="param-label">{slider.label}</span>
      <output className="param-value" title="double-click: default" onDoubleClick={slider.resetToDefault}>
        {valueText(id, slider.scaled, slider.state.properties.interval)}
      </output>
      <input
        className="param-input"
        type="range"
        aria-label={slider.label}
        min={0}
        max={1}
        step="any"
        value={slider.normalised}
        onPointerDown={beginGesture}
        onChange={onChange}
      />
    </div>
  );
}

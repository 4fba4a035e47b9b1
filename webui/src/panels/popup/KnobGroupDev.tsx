import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import './popup.css';

/** Window-level event that toggles the knob-group panel (the title band sends it on Shift-click). */
export const KNOB_GROUP_TOGGLE_EVENT = 'lumor:toggle-knob-group';

export function requestKnobGroupToggle(): void {
  window.dispatchEvent(new Event(KNOB_GROUP_TOGGLE_EVENT));
}

const NUDGE_MIN = -60;
const NUDGE_MAX = 60;
const NUDGE_STEP = 0.25;
const COPIED_MS = 1200;

/** The layout record's line for the current shift, ready to paste. */
export function nudgeCopyLine(x: number, y: number): string {
  return `knobGroupNudge: { x: ${x.toFixed(2)}, y: ${y.toFixed(2)} },`;
}

function takesTyping(target: EventTarget | null): boolean {
  const tag = (target as Element | null)?.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA';
}

function NudgeRow({ label, value, onChange }: { label: string; value: number; onChange(v: number): void }) {
  return (
    <div className="knob-group-dev-row">
      <span className="knob-group-dev-label">{label}</span>
      <input
        className="knob-group-dev-slider"
        type="range"
        aria-label={label}
        min={NUDGE_MIN}
        max={NUDGE_MAX}
        step={NUDGE_STEP}
        value={value}
        onChange={(event) => onChange(Number(event.target.value))}
        onKeyDown={(event) => event.stopPropagation()}
      />
      <span className="knob-group-dev-value" title="Double-click to reset to the baked value" onDoubleClick={() => onChange(0)}>
        {value.toFixed(2)}px
      </span>
    </div>
  );
}

/**
 * Layout helper that shifts the knob group through the document's --kg-x/--kg-y variables and
 * copies the shift as a layout-record line. The shift holds whether the panel is shown or not.
 */
export default function KnobGroupDev() {
  const [shown, setShown] = useState(false);
  const [x, setX] = useState(0);
  const [y, setY] = useState(0);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<number>();

  useLayoutEffect(() => {
    const root = document.documentElement.style;
    root.setProperty('--kg-x', `${x}px`);
    root.setProperty('--kg-y', `${y}px`);
  }, [x, y]);

  useEffect(
    () => () => {
      document.documentElement.style.removeProperty('--kg-x');
      document.documentElement.style.removeProperty('--kg-y');
      window.clearTimeout(copiedTimer.current);
    },
    [],
  );

  const toggle = useCallback(() => setShown((s) => !s), []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!event.shiftKey || event.repeat || (event.key !== 'G' && event.key !== 'g')) return;
      if (takesTyping(event.target)) return;
      toggle();
    };
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener(KNOB_GROUP_TOGGLE_EVENT, toggle);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener(KNOB_GROUP_TOGGLE_EVENT, toggle);
    };
  }, [toggle]);

  const copy = () => {
    const line = nudgeCopyLine(x, y);
    // A refused or missing clipboard leaves the button as it is.
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(line))
      .then(
        () => {
          setCopied(true);
          window.clearTimeout(copiedTimer.current);
          copiedTimer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
        },
        () => {},
      );
  };

  if (!shown) return null;
  return (
    <div className="knob-group-dev" role="group" aria-label="Knob group">
      <div className="knob-group-dev-header">
        <span className="knob-group-dev-title">KNOB GROUP (Shift+click title)</span>
        <button type="button" className="knob-group-dev-close" aria-label="Close" onClick={() => setShown(false)}>
          ✕
        </button>
      </div>
      <NudgeRow label="GRP X" value={x} onChange={setX} />
      <NudgeRow label="GRP Y" value={y} onChange={setY} />
      <button type="button" className="knob-group-dev-copy" onClick={copy}>
        {copied ? 'COPIED' : 'COPY VALUES'}
      </button>
    </div>
  );
}

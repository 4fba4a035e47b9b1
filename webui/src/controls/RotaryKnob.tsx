import { useCallback, useEffect, useId, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import sandpaperUrl from '../../assets/sandpaper.jpg';
import {
  ARC_RADIUS,
  ARC_WIDTH,
  arcPath,
  BODY_SHADOW_SHIFT,
  dragValue,
  indicatorGeometry,
  INDICATOR,
  KNOB_BOX,
  MIN_SUPERSAMPLE,
  polar,
  RING_RADIUS,
  SWEEP_DEG,
  SWEEP_START_DEG,
  valueAngle,
  wheelValue,
} from './knobMath';
import { capturePointer } from './pointerCapture';
import { useUiScale } from './ScaledStage';

export interface RotaryKnobProps {
  value: number;
  onChange(value: number): void;
  onDragStart?(): void;
  onDragEnd?(): void;
  onLiveValue?(value: number | null): void;
  size: number;
  ariaLabel: string;
}

interface Drag {
  pointerId: number;
  startY: number;
  startValue: number;
  target: Element;
}

const TRACK_START = polar(ARC_RADIUS, SWEEP_START_DEG);
const TRACK_END = polar(ARC_RADIUS, SWEEP_START_DEG + SWEEP_DEG);
const TRACK_PATH = arcPath(ARC_RADIUS, SWEEP_START_DEG, SWEEP_START_DEG + SWEEP_DEG);
const SHOW_ARC_ABOVE = 0.005;

/** The dial: drawn layers, vertical drag (Shift for fine), wheel steps. */
export default function RotaryKnob({ value, onChange, onDragStart, onDragEnd, onLiveValue, size, ariaLabel }: RotaryKnobProps) {
  const scale = useUiScale();
  const gradientId = useId().replace(/:/g, '');
  const [live, setLive] = useState<number | null>(null);
  const drag = useRef<Drag | null>(null);
  const dialRef = useRef<HTMLDivElement>(null);

  // Handlers read the newest props through refs, so native listeners never go stale.
  const latest = useRef({ value, onChange, onDragStart, onDragEnd, onLiveValue, scale });
  latest.current = { value, onChange, onDragStart, onDragEnd, onLiveValue, scale };

  const endDrag = useCallback(() => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    if (d.target.hasPointerCapture?.(d.pointerId)) d.target.releasePointerCapture(d.pointerId);
    setLive(null);
    latest.current.onLiveValue?.(null);
    latest.current.onDragEnd?.();
  }, []);

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (drag.current) return;
    capturePointer(e.currentTarget, e.pointerId);
    drag.current = { pointerId: e.pointerId, startY: e.clientY, startValue: value, target: e.currentTarget };
    setLive(value);
    onLiveValue?.(value);
    onDragStart?.();
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || e.pointerId !== d.pointerId) return;
    if (e.buttons === 0) {
      endDrag();
      return;
    }
    const next = dragValue(d.startValue, d.startY, e.clientY, e.shiftKey, scale);
    setLive(next);
    onChange(next);
    onLiveValue?.(next);
  };

  // A drag cut short by the window losing focus or being hidden still ends its gesture.
  useEffect(() => {
    const onHidden = () => {
      if (document.visibilityState === 'hidden') endDrag();
    };
    window.addEventListener('blur', endDrag);
    document.addEventListener('visibilitychange', onHidden);
    return () => {
      window.removeEventListener('blur', endDrag);
      document.removeEventListener('visibilitychange', onHidden);
      endDrag();
    };
  }, [endDrag]);

  // Native, non-passive wheel listener: the page must keep the wheel from reaching the host.
  useEffect(() => {
    const el = dialRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const next = wheelValue(latest.current.value, e.deltaY, e.shiftKey);
      if (next !== null) latest.current.onChange(next);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  const shown = live ?? value;
  const angle = valueAngle(shown);
  const ind = indicatorGeometry(size);
  const indOuter = polar(ind.outer, angle);
  const indInner = polar(ind.inner, angle);
  const supersample = Math.max(MIN_SUPERSAMPLE, window.devicePixelRatio || 1);
  // Strokes keep their width in design pixels whatever the dial's size.
  const stroke = (px: number) => px * supersample;
  const body = 0.86 * size;
  const shift = BODY_SHADOW_SHIFT;

  return (
    <div
      ref={dialRef}
      className="rotary-knob"
      role="slider"
      aria-label={ariaLabel}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(100 * shown)}
      data-dragging={live !== null || undefined}
      style={{ width: size, height: size }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
    >
      <div
        className="knob-body"
        style={{
          width: body,
          height: body,
          boxShadow: `${0.05 * shift * size}px ${0.09 * shift * size}px ${0.2 * size}px rgba(0,0,0,0.9), 0 0 ${0.06 * size}px rgba(140,133,133,0.18)`,
        }}
      />
      <div className="knob-grain" style={{ width: body, height: body, backgroundImage: `url(${sandpaperUrl})` }} />
      <div className="knob-rim" style={{ width: body, height: body }} />
      <svg
        className="knob-vector"
        viewBox={`0 0 ${KNOB_BOX} ${KNOB_BOX}`}
        width={size * supersample}
        height={size * supersample}
        style={{ transform: `scale(${1 / supersample})` }}
        aria-hidden="true"
      >
        <defs>
          <linearGradient id={`${gradientId}-track`} gradientUnits="userSpaceOnUse" x1={80} y1={92} x2={18} y2={12}>
            <stop offset="0" stopColor="#000000" stopOpacity={0.4} />
            <stop offset="1" stopColor="#9a9a9a" stopOpacity={0.4} />
          </linearGradient>
          <linearGradient
            id={`${gradientId}-value`}
            gradientUnits="userSpaceOnUse"
            x1={TRACK_START.x}
            y1={TRACK_START.y}
            x2={TRACK_END.x}
            y2={TRACK_END.y}
          >
            <stop offset="0" stopColor="#39658F" />
            <stop offset="1" stopColor="#00F6FF" />
          </linearGradient>
        </defs>
        <path
          className="knob-track"
          d={TRACK_PATH}
          fill="none"
          stroke={`url(#${gradientId}-track)`}
          strokeWidth={stroke(ARC_WIDTH)}
          strokeLinecap="round"
          vectorEffect="non-scaling-stroke"
        />
        {shown > SHOW_ARC_ABOVE && (
          <path
            className="knob-value-arc"
            d={arcPath(ARC_RADIUS, SWEEP_START_DEG, angle)}
            fill="none"
            stroke={`url(#${gradientId}-value)`}
            strokeWidth={stroke(ARC_WIDTH)}
            strokeLinecap="round"
            vectorEffect="non-scaling-stroke"
          />
        )}
        <circle
          className="knob-ring"
          cx={50}
          cy={50}
          r={RING_RADIUS}
          fill="none"
          stroke="#5F5F5F"
          strokeWidth={stroke(2)}
          vectorEffect="non-scaling-stroke"
        />
        <line
          className="knob-indicator"
          x1={indOuter.x}
          y1={indOuter.y}
          x2={indInner.x}
          y2={indInner.y}
          stroke="#FFFFFF"
          strokeOpacity={INDICATOR.opacity}
          strokeWidth={ind.width}
          strokeLinecap="round"
        />
      </svg>
    </div>
  );
}

import { useLayoutEffect, useRef, useState } from 'react';
import glowUrl from '../../assets/wordmark-glow.png';
import { useUiScale } from './ScaledStage';
import { wordmarkSnap, WORDMARK_EM } from './wordmarkSnap';

export interface WordmarkProps {
  /** Outline path on a 1000-unit em. */
  mark: string;
  /** Width of the outline in path units. */
  markWidth: number;
  px: number;
  label?: string;
}

const GLOW = { x: -246.03, y: -253.97, width: 4174.6, height: 1460.32, opacity: 16 / 255 } as const;
const SETTLE_MS = 400;

/** The title: one filled outline with a faint glow behind, snapped to device pixels. */
export default function Wordmark({ mark, markWidth, px, label = 'THE LUMOR' }: WordmarkProps) {
  const scale = useUiScale();
  const svgRef = useRef<SVGSVGElement>(null);
  const [snap, setSnap] = useState({ transform: '', strokeWidth: 12 });

  useLayoutEffect(() => {
    const svg = svgRef.current;
    if (!svg) return;
    const measure = () => {
      // Measure without the previous snapping, in screen pixels.
      const g = svg.querySelector('g.wordmark-outline');
      g?.removeAttribute('transform');
      const r = svg.getBoundingClientRect();
      const s = wordmarkSnap({ top: r.top, left: r.left, height: r.height }, px, scale, window.devicePixelRatio || 1);
      // Screen pixels to path units.
      const units = r.height > 0 ? WORDMARK_EM / r.height : 0;
      const tx = (s.dx * units).toFixed(4);
      const ty = (s.dy * units).toFixed(4);
      const b = s.baseline;
      const transform = `translate(${tx} ${ty}) translate(0 ${b}) scale(1 ${s.scaleY.toFixed(6)}) translate(0 ${-b})`;
      if (g) g.setAttribute('transform', transform);
      setSnap({ transform, strokeWidth: s.strokeWidth });
    };
    measure();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      measure();
      clearTimeout(timer);
      timer = setTimeout(measure, SETTLE_MS);
    };
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('resize', onResize);
      clearTimeout(timer);
    };
  }, [px, scale]);

  const width = (px * markWidth) / WORDMARK_EM;
  return (
    <svg
      ref={svgRef}
      className="wordmark"
      role="img"
      aria-label={label}
      width={width}
      height={px}
      viewBox={`0 0 ${markWidth} ${WORDMARK_EM}`}
      overflow="visible"
    >
      <image
        href={glowUrl}
        x={GLOW.x}
        y={GLOW.y}
        width={GLOW.width}
        height={GLOW.height}
        preserveAspectRatio="none"
        opacity={GLOW.opacity}
      />
      <g className="wordmark-outline" transform={snap.transform || undefined}>
        <path d={mark} fill="none" stroke="currentColor" strokeWidth={snap.strokeWidth} strokeLinejoin="round" />
        <path d={mark} fill="currentColor" />
      </g>
    </svg>
  );
}

import { useCallback, useEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from 'react';
import { controlParameterIndexAttr, isNativeBridgeAvailable, readNormalised, useJuceSlider } from '../../bridge';
import { capturePointer } from '../../controls/pointerCapture';
import {
  chainFromIndex,
  charOrderIndexOf,
  DRAG_THRESHOLD_PX,
  dragCentre,
  EASE,
  moveStage,
  ORDER_COUNT,
  PENDING_TIMEOUT_MS,
  POP,
  SETTLE_MS,
  SHIFT_MS,
  SLOT_CENTRES,
  SLOT_NUMBER_TOP,
  SLOT_W,
  STAGE_LABEL,
  TITLE_TOP,
  WORD_TOP,
  targetPosition,
  type Stage,
} from './signalFlowModel';

interface Press {
  stage: Stage;
  pointerId: number;
  element: HTMLElement;
  startX: number;
  scale: number;
  startSlot: number;
  started: boolean;
  working: Stage[];
}

interface DragDisplay {
  stage: Stage;
  offset: number;
  settling: boolean;
}

const LAST_INDEX = ORDER_COUNT - 1;

/** The popup where the three stage words are dragged into a new order. */
export default function SignalFlowPanel({ onClose, toggleSelector }: { onClose(): void; toggleSelector?: string }) {
  const slider = useJuceSlider('char_order');
  const { state } = slider;
  // The index as last reported to the value listeners: the plug-in's echo confirms an order.
  const [currentIndex, setCurrentIndex] = useState(() => Math.round(readNormalised(state) * LAST_INDEX));
  useEffect(() => {
    const update = () => setCurrentIndex(Math.round(readNormalised(state) * LAST_INDEX));
    update();
    const id = state.valueChangedEvent.addListener(update);
    return () => state.valueChangedEvent.removeListener(id);
  }, [state]);

  const [preview, setPreview] = useState<Stage[] | null>(null);
  const [pending, setPending] = useState<Stage[] | null>(null);
  const [dragDisplay, setDragDisplay] = useState<DragDisplay | null>(null);
  const press = useRef<Press | null>(null);
  const settleTimer = useRef<ReturnType<typeof setTimeout>>();
  const boxRef = useRef<HTMLDivElement>(null);

  const latest = useRef({ currentIndex, slider, onClose });
  latest.current = { currentIndex, slider, onClose };

  const shown = preview ?? pending ?? chainFromIndex(currentIndex);

  const commit = useCallback((order: Stage[]) => {
    const { currentIndex: index, slider: s } = latest.current;
    const j = charOrderIndexOf(order);
    setPending(order);
    if (j === index) return;
    s.dragStart();
    if (isNativeBridgeAvailable) {
      // Shown as pending until the plug-in's report confirms it.
      s.state.setNormalisedValue(j / LAST_INDEX);
    } else {
      // Nobody will report back: tell the value listeners directly.
      s.setNormalised(j / LAST_INDEX);
    }
    s.dragEnd();
  }, []);

  const finish = useCallback(() => {
    const p = press.current;
    if (!p) return;
    press.current = null;
    if (p.element.hasPointerCapture?.(p.pointerId)) p.element.releasePointerCapture(p.pointerId);
    document.documentElement.style.cursor = '';
    if (!p.started) {
      setPreview(null);
      setDragDisplay(null);
      return;
    }
    setDragDisplay({ stage: p.stage, offset: 0, settling: true });
    const working = p.working;
    settleTimer.current = setTimeout(() => {
      settleTimer.current = undefined;
      setPreview(null);
      setDragDisplay(null);
      commit(working);
    }, SETTLE_MS);
  }, [commit]);

  // A started drag also ends on a release, cancel or blur anywhere.
  useEffect(() => {
    const onAnywhere = () => {
      if (press.current?.started && !settleTimer.current) finish();
    };
    window.addEventListener('pointerup', onAnywhere);
    window.addEventListener('pointercancel', onAnywhere);
    window.addEventListener('blur', onAnywhere);
    return () => {
      window.removeEventListener('pointerup', onAnywhere);
      window.removeEventListener('pointercancel', onAnywhere);
      window.removeEventListener('blur', onAnywhere);
    };
  }, [finish]);

  // Closing discards everything, a settle still running included.
  useEffect(
    () => () => {
      clearTimeout(settleTimer.current);
      const p = press.current;
      press.current = null;
      if (p?.element.hasPointerCapture?.(p.pointerId)) p.element.releasePointerCapture(p.pointerId);
      document.documentElement.style.cursor = '';
    },
    [],
  );

  // A press outside the box closes the popup; the toggle button does its own toggling.
  useEffect(() => {
    const onPointerDown = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (!target || boxRef.current?.contains(target)) return;
      if (toggleSelector && target.closest?.(toggleSelector)) return;
      latest.current.onClose();
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [toggleSelector]);

  // An order the plug-in hasn't confirmed falls back to what the parameter says.
  useEffect(() => {
    if (!pending) return;
    if (charOrderIndexOf(pending) === currentIndex) {
      setPending(null);
      return;
    }
    const timer = setTimeout(() => setPending(null), PENDING_TIMEOUT_MS);
    return () => clearTimeout(timer);
  }, [pending, currentIndex]);

  const onPointerDown = (stage: Stage) => (e: ReactPointerEvent<HTMLButtonElement>) => {
    if (e.button !== 0 || settleTimer.current || press.current) return;
    const element = e.currentTarget;
    const width = element.getBoundingClientRect().width;
    capturePointer(element, e.pointerId);
    press.current = {
      stage,
      pointerId: e.pointerId,
      element,
      startX: e.clientX,
      scale: width > 0 ? width / SLOT_W : 1,
      startSlot: shown.indexOf(stage),
      started: false,
      working: [...shown],
    };
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const p = press.current;
    if (!p || e.pointerId !== p.pointerId || settleTimer.current) return;
    const dx = (e.clientX - p.startX) / p.scale;
    if (!p.started) {
      if (Math.abs(dx) < DRAG_THRESHOLD_PX / p.scale) return;
      p.started = true;
      document.documentElement.style.cursor = 'grabbing';
      setPreview(p.working);
    }
    if (e.buttons === 0) {
      finish();
      return;
    }
    const centre = dragCentre(p.startSlot, dx);
    const u = p.working.indexOf(p.stage);
    const m = targetPosition(centre, u);
    if (m !== u) {
      p.working = moveStage(p.working, u, m);
      setPreview(p.working);
    }
    setDragDisplay({ stage: p.stage, offset: centre - SLOT_CENTRES[p.working.indexOf(p.stage)], settling: false });
  };

  const onRelease = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const p = press.current;
    if (!p || e.pointerId !== p.pointerId || settleTimer.current) return;
    finish();
  };

  const dragging = preview !== null || dragDisplay !== null;

  const wordStyle = (stage: Stage, slot: number): CSSProperties => {
    const left = SLOT_CENTRES[slot] - SLOT_W / 2 - POP.left;
    const isDragged = dragDisplay?.stage === stage;
    if (isDragged) {
      return {
        left,
        transform: `translateX(${dragDisplay.offset}px)`,
        transition: dragDisplay.settling ? `transform ${SETTLE_MS}ms ${EASE}, left ${SHIFT_MS}ms ${EASE}` : 'none',
        zIndex: 2,
        cursor: dragDisplay.settling ? 'grab' : 'grabbing',
        textShadow: '0 0 8px rgba(0,246,255,0.55)',
      };
    }
    return { left, transition: dragging ? `left ${SHIFT_MS}ms ${EASE}` : 'none' };
  };

  // Words keep one element per stage, so a reorder slides rather than re-creates them.
  const stages: Stage[] = ['drive', 'lumor', 'derez'];
  return (
    <div
      ref={boxRef}
      className="signal-flow"
      role="dialog"
      aria-label="Stage order"
      style={{ left: POP.left, top: POP.top, width: POP.width, height: POP.height, borderRadius: POP.radius }}
    >
      <div className="signal-flow-title" style={{ top: TITLE_TOP }}>
        DRAG TO REORDER
        <br />
        THE SIGNAL FLOW
      </div>
      {SLOT_CENTRES.map((c, i) => (
        <div key={`n${i}`} className="signal-flow-number" style={{ left: c - SLOT_W / 2 - POP.left, top: SLOT_NUMBER_TOP }}>
          {i + 1}
        </div>
      ))}
      {[0, 1].map((i) => (
        <div
          key={`a${i}`}
          className="signal-flow-arrow"
          aria-hidden="true"
          style={{ left: (SLOT_CENTRES[i] + SLOT_CENTRES[i + 1]) / 2 - 4 - POP.left, top: WORD_TOP }}
        >
          →
        </div>
      ))}
      {stages.map((stage) => {
        const slot = shown.indexOf(stage);
        return (
          <button
            key={stage}
            type="button"
            tabIndex={-1}
            className="signal-flow-word"
            data-stage={stage}
            data-slot={slot + 1}
            aria-label={`${STAGE_LABEL[stage]} — slot ${slot + 1} of 3, drag to reorder`}
            style={{ ...wordStyle(stage, slot), top: WORD_TOP }}
            onPointerDown={onPointerDown(stage)}
            onPointerMove={onPointerMove}
            onPointerUp={onRelease}
            onPointerCancel={onRelease}
            onLostPointerCapture={() => {
              if (press.current?.started && !settleTimer.current) finish();
            }}
            {...controlParameterIndexAttr('char_order')}
          >
            {STAGE_LABEL[stage]}
          </button>
        );
      })}
    </div>
  );
}

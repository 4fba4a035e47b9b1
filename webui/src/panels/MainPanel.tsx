import { SquarePen } from 'lucide-react';
import { useState, type MouseEvent } from 'react';
import logoUrl from '../../assets/vantor-logo.svg';
import Knob from '../controls/Knob';
import { TEXT_SCALE_BAKED } from '../controls/layout';
import { useMiniLayout } from '../controls/MiniLayoutProvider';
import Wordmark from '../controls/Wordmark';
import { THE_LUMOR, THE_LUMOR_WIDTH } from '../controls/wordmarkOutline';
import { KnobLearnMarks, LearnModeButton, useMidiLearn } from './midiLearn';
import { PromoPanel, requestKnobGroupToggle } from './popup';
import SignalFlowPanel from './signalFlow/SignalFlowPanel';

const KNOB_LABEL_PX = 11 * TEXT_SCALE_BAKED;
const KNOBS = [
  { id: 'lumor', label: 'LUMOR' },
  { id: 'drive', label: 'DRIVE' },
  { id: 'derez', label: 'DEREZ' },
] as const;

const SIGNAL_FLOW_TOGGLE = 'signal-flow-toggle';

/** The canvas: card, knobs, edit row, logo and title, and the popups over them. */
export default function MainPanel() {
  const { layout, geometry } = useMiniLayout();
  const [flowOpen, setFlowOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const { learnMode } = useMidiLearn();
  const { card, titleBand, logoBand, editRow } = geometry;
  const nudge = layout.knobGroupNudge;

  const onTitleClick = (e: MouseEvent) => {
    if (e.shiftKey) requestKnobGroupToggle();
    else setAboutOpen(true);
  };

  return (
    <div className="main-panel" style={{ width: geometry.width, height: geometry.height }}>
      <div
        className="card"
        style={{ left: card.left, top: card.top, width: card.width, height: card.height, borderRadius: layout.cardR }}
      />
      <div
        className="knob-group"
        style={{ transform: `translate(calc(var(--kg-x, 0px) + ${nudge.x}px), calc(var(--kg-y, 0px) + ${nudge.y}px))` }}
      >
        {KNOBS.map(({ id, label }) => {
          const k = geometry.knobs[id];
          return (
            <div key={id} className="knob-slot" style={{ left: k.left, top: k.top }}>
              <Knob
                id={id}
                label={label}
                size={k.size}
                sizePx={k.sizePx}
                columnPx={k.columnPx}
                labelPx={KNOB_LABEL_PX}
                learnMode={learnMode}
                marks={<KnobLearnMarks paramId={id} label={label} sizePx={k.sizePx} />}
              />
            </div>
          );
        })}
      </div>
      <div className="edit-row" style={{ left: editRow.left, top: editRow.top, width: editRow.width, height: editRow.height }}>
        <button
          type="button"
          className={`edit-button ${SIGNAL_FLOW_TOGGLE}`}
          aria-label="Signal flow"
          aria-expanded={flowOpen}
          aria-haspopup="dialog"
          onClick={() => setFlowOpen((open) => !open)}
        >
          <SquarePen size={12} strokeWidth={1.75} color="#FFFFFF" aria-hidden="true" />
        </button>
        <LearnModeButton className="edit-row-learn" />
      </div>
      <div className="logo-band" style={{ left: logoBand.left, top: logoBand.top, width: logoBand.width, height: logoBand.height }}>
        <button type="button" className="logo-button" aria-label="About THE LUMOR" onClick={() => setAboutOpen(true)}>
          <img src={logoUrl} alt="" height={layout.logoPx} width={(layout.logoPx * 320) / 60} draggable={false} />
        </button>
      </div>
      <div
        className="title-band"
        style={{ left: titleBand.left, top: titleBand.top, width: titleBand.width, height: titleBand.height }}
        onClick={onTitleClick}
      >
        <Wordmark mark={THE_LUMOR} markWidth={THE_LUMOR_WIDTH} px={layout.titlePx} />
      </div>
      {aboutOpen && <PromoPanel onClose={() => setAboutOpen(false)} />}
      {flowOpen && <SignalFlowPanel onClose={() => setFlowOpen(false)} toggleSelector={`.${SIGNAL_FLOW_TOGGLE}`} />}
    </div>
  );
}

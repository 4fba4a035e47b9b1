import type { CSSProperties } from 'react';
import NebulaBackground from './NebulaBackground';
import OndevalBackground from './OndevalBackground';

const HOST_STYLE: CSSProperties = {
  position: 'absolute',
  inset: 0,
  overflow: 'hidden',
  background: '#181617',
  pointerEvents: 'none',
  // The glow's overlay blend mixes with this box's layers only.
  isolation: 'isolate',
};

const VEIL_STYLE: CSSProperties = {
  position: 'absolute',
  inset: 0,
  background: '#101010',
  opacity: 0.22,
  pointerEvents: 'none',
};

/** The stage's background: painted image, veil, then the audio-reactive glow on top. */
export default function BackgroundHost() {
  return (
    <div className="background-host" style={HOST_STYLE}>
      <OndevalBackground />
      <div className="background-veil" style={VEIL_STYLE} aria-hidden="true" />
      <NebulaBackground mode="layer" />
    </div>
  );
}

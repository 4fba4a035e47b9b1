import type { CSSProperties } from 'react';
import paintUrl from '../../assets/ondeval-bg-paint.jpg';

const PAINT_STYLE: CSSProperties = {
  position: 'absolute',
  inset: 0,
  backgroundImage: `url("${paintUrl}")`,
  backgroundSize: 'cover',
  backgroundPosition: 'center',
  backgroundRepeat: 'no-repeat',
  pointerEvents: 'none',
};

/** The painted image under the glow, covering its box and centred. */
export default function OndevalBackground() {
  return <div className="ondeval-background" style={PAINT_STYLE} aria-hidden="true" />;
}

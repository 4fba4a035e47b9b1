import { useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import paint1000Url from '../../assets/ondeval-bg-paint-1000.jpg';
import paint2000Url from '../../assets/ondeval-bg-paint-2000.jpg';
import paintUrl from '../../assets/ondeval-bg-paint.jpg';

/** The painting at the sizes the page holds, smallest first; all are 3:2. */
export const PAINTINGS = [
  { height: 1000, url: paint1000Url },
  { height: 2000, url: paint2000Url },
  { height: 4000, url: paintUrl },
] as const;

const PAINT_ASPECT = 3 / 2;

/**
 * The smallest painting that covers a box of this size (in CSS pixels, at this device pixel
 * ratio) without being scaled up. A web view keeps a picture decoded at its full size while it
 * shows it, and scales it again on every repaint under the animation.
 */
export function paintingFor(boxWidth: number, boxHeight: number, pixelRatio: number): string {
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  // 'cover' makes the painting at least as tall as the box and at least as wide.
  const neededHeight = Math.max(boxHeight, boxWidth / PAINT_ASPECT) * ratio;
  return (PAINTINGS.find((p) => p.height >= neededHeight) ?? PAINTINGS[PAINTINGS.length - 1]).url;
}

const PAINT_STYLE: CSSProperties = {
  position: 'absolute',
  inset: 0,
  backgroundSize: 'cover',
  backgroundPosition: 'center',
  backgroundRepeat: 'no-repeat',
  pointerEvents: 'none',
};

/** The painted image under the glow, covering its box and centred. */
export default function OndevalBackground() {
  const boxRef = useRef<HTMLDivElement>(null);
  const [url, setUrl] = useState<string | null>(null);

  useLayoutEffect(() => {
    const pick = () => {
      // The on-screen box, so that the stage's scaling counts.
      const box = boxRef.current!.getBoundingClientRect();
      setUrl(paintingFor(box.width, box.height, window.devicePixelRatio));
    };
    pick();
    window.addEventListener('resize', pick);
    return () => window.removeEventListener('resize', pick);
  }, []);

  const style = url === null ? PAINT_STYLE : { ...PAINT_STYLE, backgroundImage: `url("${url}")` };
  return <div ref={boxRef} className="ondeval-background" style={style} aria-hidden="true" />;
}

import { createContext, useContext, useEffect, useState, type CSSProperties, type ReactNode } from 'react';

const UiScaleContext = createContext(1);

/** Window pixels per design pixel. */
export const useUiScale = () => useContext(UiScaleContext);

export const SETTLE_MS = 180;

/**
 * WebKit (Safari's engine and WebKitGTK) draws zoomed-down content poorly, so below 1 it gets a
 * transform instead. Chromium also says AppleWebKit; it names itself as well.
 */
export function isPlainWebKit(userAgent: string): boolean {
  return userAgent.includes('AppleWebKit') && !userAgent.includes('Chrome') && !userAgent.includes('Chromium');
}

export function usesTransform(scale: number, settling: boolean, userAgent: string): boolean {
  return settling || (scale < 1 && isPlainWebKit(userAgent));
}

function layerStyle(width: number, height: number, scale: number, transform: boolean): CSSProperties {
  const base: CSSProperties = { position: 'fixed', left: 0, top: 0, width, height, overflow: 'hidden' };
  return transform
    ? { ...base, transform: `scale(${scale})`, transformOrigin: '0 0' }
    : { ...base, zoom: scale };
}

interface ScaledStageProps {
  designWidth: number;
  designHeight: number;
  background?: ReactNode;
  children?: ReactNode;
}

/** Scales the design-sized background and control layers to the window's width. */
export default function ScaledStage({ designWidth, designHeight, background, children }: ScaledStageProps) {
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  const [settling, setSettling] = useState(false);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let lastWidth = window.innerWidth;
    const onResize = () => {
      const width = window.innerWidth;
      setWindowWidth(width);
      if (width === lastWidth) return;
      lastWidth = width;
      setSettling(true);
      clearTimeout(timer);
      timer = setTimeout(() => setSettling(false), SETTLE_MS);
    };
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('resize', onResize);
      clearTimeout(timer);
    };
  }, []);

  const scale = designWidth > 0 && windowWidth > 0 ? windowWidth / designWidth : 1;
  const transform = usesTransform(scale, settling, navigator.userAgent);

  return (
    <UiScaleContext.Provider value={scale}>
      <div className="stage-layer stage-background" style={layerStyle(designWidth, designHeight, scale, transform)}>
        {background}
      </div>
      <div
        className="stage-layer stage-controls"
        data-scale={scale}
        data-scaling={transform ? 'transform' : 'zoom'}
        style={layerStyle(designWidth, designHeight, scale, transform)}
      >
        {children}
      </div>
    </UiScaleContext.Provider>
  );
}

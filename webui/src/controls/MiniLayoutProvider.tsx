import { createContext, useContext, useEffect, useMemo, type ReactNode } from 'react';
import { emitToBackend } from '../bridge';
import { canvasGeometry, MINI_LAYOUT_DEFAULTS, type CanvasGeometry, type MiniLayout } from './layout';

interface LayoutValue {
  layout: MiniLayout;
  geometry: CanvasGeometry;
}

const defaultValue: LayoutValue = { layout: MINI_LAYOUT_DEFAULTS, geometry: canvasGeometry(MINI_LAYOUT_DEFAULTS) };
const MiniLayoutContext = createContext<LayoutValue>(defaultValue);

export const useMiniLayout = () => useContext(MiniLayoutContext);

/** Holds the layout record and tells the editor the canvas size, so it can keep the aspect. */
export default function MiniLayoutProvider({ children, layout = MINI_LAYOUT_DEFAULTS }: { children?: ReactNode; layout?: MiniLayout }) {
  const value = useMemo(() => ({ layout, geometry: canvasGeometry(layout) }), [layout]);
  const { width, height } = value.geometry;

  useEffect(() => {
    // On the next frame, and a pending frame is dropped if the size changes again first.
    const frame = requestAnimationFrame(() => emitToBackend('setDesignSize', { w: width, h: height }));
    return () => cancelAnimationFrame(frame);
  }, [width, height]);

  return <MiniLayoutContext.Provider value={value}>{children}</MiniLayoutContext.Provider>;
}

import { createContext, createElement, useContext, type ReactNode } from 'react';

/** Tuning of the animated background. Fixed for the product; the root provides it. */
export interface GraphicsSettings {
  /** Multiplier on the smoothed bass that speeds the flow. */
  lowImpact: number;
  /** Multiplier on the smoothed high band that brightens the glow. */
  highImpact: number;
  /** Vortex strength on a bass hit (times 0.6). */
  hitStrength: number;
  /** Compressed bass level that a hit must exceed. */
  hitThreshold: number;
  /** Noise-field scale (times 2). */
  nebulaCurlScale: number;
  /** Dye kept per reference frame. */
  nebulaDissipation: number;
  /** Dye injection strength. */
  nebulaInject: number;
  /** Cap on the device pixel ratio used for the canvas buffer. */
  dprCap: number;
  /** Draw at most about 30 frames per second. */
  bgFpsThrottle: boolean;
}

export const DEFAULT_GRAPHICS: Readonly<GraphicsSettings> = Object.freeze({
  lowImpact: 1,
  highImpact: 1,
  hitStrength: 1,
  hitThreshold: 0.32,
  nebulaCurlScale: 1,
  nebulaDissipation: 0.983,
  nebulaInject: 1.5,
  dprCap: 1,
  bgFpsThrottle: true,
});

const GraphicsContext = createContext<Readonly<GraphicsSettings>>(DEFAULT_GRAPHICS);

/** Provides the graphics settings to the background views below it. */
export function GraphicsProvider({ value = DEFAULT_GRAPHICS, children }: { value?: Readonly<GraphicsSettings>; children?: ReactNode }) {
  return createElement(GraphicsContext.Provider, { value }, children);
}

/** The settings from the nearest provider; the fixed defaults when there is none. */
export function useGraphics(): Readonly<GraphicsSettings> {
  return useContext(GraphicsContext);
}

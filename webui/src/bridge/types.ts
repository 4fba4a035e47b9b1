/** Token that the backend hands out for a registration: [eventId, listener id]. */
export type JuceListenerToken = [string, number];

/** The event registry that JUCE installs as window.__JUCE__.backend. */
export interface JuceBackend {
  addEventListener(eventId: string, fn: (payload: unknown) => void): JuceListenerToken;
  removeEventListener(token: JuceListenerToken): void;
  emitEvent(eventId: string, payload: unknown): void;
  emitByBackend(eventId: string, jsonText: string): void;
}

/** Every key holds an array, because the editor may add several values under one key. */
export type JuceInitialisationData = Record<string, unknown>;

export interface JuceGlobal {
  postMessage?: unknown;
  backend?: JuceBackend;
  initialisationData?: JuceInitialisationData;
}

/** The "meters" payload the editor sends on every tick. */
export interface Meters {
  inRms: number;
  outRms: number;
  inL: number;
  inR: number;
  outL: number;
  outR: number;
  bass: number;
  mid: number;
  high: number;
  spectrum?: number[];
}

declare global {
  interface Window {
    __JUCE__?: JuceGlobal;
  }
}

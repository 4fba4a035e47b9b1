import type { JuceBackend } from './types';

function backend(): JuceBackend | undefined {
  return typeof window === 'undefined' ? undefined : window.__JUCE__?.backend;
}

/** Sends a one-way named event to the plug-in; lost when there is no backend. */
export function emitToBackend(eventId: string, payload?: unknown): void {
  backend()?.emitEvent(eventId, payload);
}

/**
 * Listens to a named event from the plug-in. Returns the function that ends the registration,
 * or null without a backend.
 */
export function addBackendEventListener<T = unknown>(
  eventId: string,
  handler: (payload: T) => void,
): (() => void) | null {
  const b = backend();
  if (!b) return null;

  // JUCE 8.0.6's backend.removeEventListener mis-destructures its token and removes nothing,
  // so a removed handler is also switched off here, or it would keep hearing events.
  let active = true;
  const token = b.addEventListener(eventId, (payload) => {
    if (active) handler(payload as T);
  });
  return () => {
    if (!active) return;
    active = false;
    b.removeEventListener(token);
  };
}

/**
 * Reads one key of the initialisation data. Each key holds an array: a non-empty one gives its
 * first element, anything else comes back as it is.
 */
export function getInitialisationData<T = unknown>(key: string): T | undefined {
  const data = typeof window === 'undefined' ? undefined : window.__JUCE__?.initialisationData;
  if (!data) return undefined;
  const value = data[key];
  if (Array.isArray(value) && value.length > 0) return value[0] as T;
  return value as T;
}

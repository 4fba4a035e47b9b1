// Loading JUCE's library first matters: it installs its placeholder when the web view has not
// injected the real bridge, and presence is judged on whatever is there afterwards.
import 'juce-framework-frontend';
import type { JuceGlobal } from './types';

/** JUCE's placeholder postMessage is an empty function; the injected one is longer than this. */
const PLACEHOLDER_MAX_SOURCE_LENGTH = 30;

export function detectNativeBridge(win: { __JUCE__?: JuceGlobal } | undefined): boolean {
  if (!win) return false;
  const juce = win.__JUCE__;
  if (!juce || typeof juce.postMessage !== 'function') return false;
  return Function.prototype.toString.call(juce.postMessage).length > PLACEHOLDER_MAX_SOURCE_LENGTH;
}

/** Judged once, when the page's script loads. */
export const isNativeBridgeAvailable: boolean = detectNativeBridge(
  typeof window === 'undefined' ? undefined : window,
);

import { ControlParameterIndexUpdater } from 'juce-framework-frontend';
import { getInitialisationData } from './backend';
import { isNativeBridgeAvailable } from './presence';

/** Element attribute that tells the host which parameter a control stands for. */
export const CONTROL_PARAM_INDEX_ATTR = 'controlparameterindex';

// Read on first use and kept: the initialisation data never changes during the page's life.
let indexMap: Readonly<Record<string, unknown>> | undefined;

function paramIndices(): Readonly<Record<string, unknown>> {
  if (!indexMap) {
    const data = getInitialisationData<Record<string, unknown>>('paramIndices');
    indexMap = data && typeof data === 'object' && !Array.isArray(data) ? data : {};
  }
  return indexMap;
}

/** Host parameter index of an id, or -1. */
export function controlParameterIndexFor(id: string): number {
  const index = paramIndices()[id];
  return typeof index === 'number' && Number.isFinite(index) ? index : -1;
}

/** Attribute to spread onto a control's element; none when the id has no host index. */
export function controlParameterIndexAttr(id: string): Record<string, string> {
  const index = controlParameterIndexFor(id);
  return index >= 0 ? { [CONTROL_PARAM_INDEX_ATTR]: String(index) } : {};
}

/**
 * Reports the annotated control under the mouse to the host on every mouse move.
 * Only with a native bridge: nobody would listen otherwise. Returns the uninstaller.
 */
export function installControlParameterIndexUpdater(target: Window = window): () => void {
  if (!isNativeBridgeAvailable) return () => {};
  const updater = new ControlParameterIndexUpdater(CONTROL_PARAM_INDEX_ATTR);
  const onMove = (e: MouseEvent) => updater.handleMouseMove(e);
  target.addEventListener('mousemove', onMove);
  return () => target.removeEventListener('mousemove', onMove);
}

// The page's only way to the plug-in. Importing this module loads JUCE's bridge library first.
export { isNativeBridgeAvailable, detectNativeBridge } from './presence';
export { emitToBackend, addBackendEventListener, getInitialisationData } from './backend';
export {
  getSliderState,
  setNormalised,
  setScaled,
  resetToDefault,
  readNormalised,
  readScaled,
  type SliderState,
  type SliderProperties,
} from './slider';
export { useJuceSlider, useJuceBackendEvent, useJuceMeters, INITIAL_METERS, type JuceSlider } from './hooks';
export {
  CONTROL_PARAM_INDEX_ATTR,
  controlParameterIndexFor,
  controlParameterIndexAttr,
  installControlParameterIndexUpdater,
} from './controlParameterIndex';
export { RELEASE_DELAY_MS, takesText, releaseKeyboardToHost, installHostIntegration } from './hostIntegration';
export { startPage, reportDisplayScale, logLine, VIEW_NAME } from './boot';
export { BOUND_PARAM_IDS, PARAM_DEFAULTS_SCALED, DESIGN_W, DESIGN_H, type BoundParamId } from './params';
export type { Meters, JuceBackend } from './types';

// Types for JUCE's front-end bridge library (modules/juce_gui_extra/native/javascript/index.js),
// which the build aliases from the JUCE tree rather than vendoring it.
declare module 'juce-framework-frontend' {
  export interface ListenerList {
    addListener(fn: () => void): number;
    removeListener(id: number): void;
    callListeners(payload?: unknown): void;
  }

  export interface SliderProperties {
    start: number;
    end: number;
    skew: number;
    name: string;
    label: string;
    numSteps: number;
    interval: number;
    parameterIndex: number;
  }

  export interface SliderState {
    readonly name: string;
    readonly identifier: string;
    scaledValue: number;
    properties: SliderProperties;
    readonly valueChangedEvent: ListenerList;
    readonly propertiesChangedEvent: ListenerList;
    setNormalisedValue(value: number): void;
    sliderDragStarted(): void;
    sliderDragEnded(): void;
    getScaledValue(): number;
    getNormalisedValue(): number;
  }

  export function getSliderState(name: string): SliderState;
  export function getToggleState(name: string): unknown;
  export function getComboBoxState(name: string): unknown;
  export function getNativeFunction(name: string): (...args: unknown[]) => Promise<unknown>;
  export function getBackendResourceAddress(path: string): string;

  export class ControlParameterIndexUpdater {
    constructor(controlParameterIndexAnnotation: string);
    handleMouseMove(event: MouseEvent): void;
  }
}

// A stand-in for the plug-in's side of JUCE's web-view bridge, for tests in jsdom and in a real
// browser. It talks to the page the way JUCE 8.0.6 does: the page posts the JSON text of
// {eventId, payload} through window.__JUCE__.postMessage, and the plug-in answers by calling
// window.__JUCE__.backend.emitByBackend(eventId, jsonText). Relays answer like a
// WebSliderRelay bound to a parameter through a WebSliderParameterAttachment.
//
// Self-contained on purpose (no imports): the browser test bundles it into an init script.

export interface FakeParameter {
  id: string;
  name: string;
  start: number;
  end: number;
  interval: number;
  skew: number;
  defaultValue: number;
}

const float = (a: number, b: number, interval: number, skew: number) => ({ start: a, end: b, interval, skew });
const LINEAR_1000 = float(0, 1, 0.001, 1);

// The plug-in's thirty parameters in host order. The two gains use a custom mapping in the
// plug-in; the attachment reports it as a plain 0..1 range, which is all the page sees.
const P: Array<[string, string, ReturnType<typeof float>, number]> = [
  ['mix', 'Mix', float(0, 1, 0.001, 0.5), 0.16],
  ['dimension', 'Dimension', float(0.5, 5, 0.01, 0.6309297680854797), 2],
  ['expanse', 'Expanse', float(0, 40, 0.01, 0.5), 5],
  ['timbre', 'Timbre', LINEAR_1000, 0.5],
  ['ascend', 'Ascend', LINEAR_1000, 0.1],
  ['descend', 'Descend', LINEAR_1000, 0],
  ['drive', 'Drive', LINEAR_1000, 0.2],
  ['lumor', 'Lumor', LINEAR_1000, 0.701],
  ['shimmer', 'Shimmer', LINEAR_1000, 0],
  ['input_gain', 'Input', float(0, 1, 0, 1), 0.909],
  ['output_gain', 'Output', float(0, 1, 0, 1), 0.909],
  ['mod_depth', 'Mod Depth', LINEAR_1000, 0.5],
  ['mod_rate', 'Mod Rate', float(0, 10, 0.01, 0.4), 1],
  ['diffusion', 'Diffusion', LINEAR_1000, 1],
  ['damping', 'Damping', LINEAR_1000, 0.7],
  ['hpf_freq', 'HPF', float(30, 1000, 1, 0.35), 150],
  ['lpf_freq', 'LPF', float(500, 20000, 1, 0.35), 6000],
  ['early_mod', 'Early Mod', LINEAR_1000, 0],
  ['ducking_amount', 'Ducking', LINEAR_1000, 0],
  ['tilt_eq', 'Tilt EQ', float(-12, 12, 0.01, 1), 0],
  ['hiss', 'Hiss', LINEAR_1000, 1],
  ['saturation', 'Saturation', LINEAR_1000, 1],
  ['gate', 'Gate', float(-81, 0, 0.1, 1), -81],
  ['wow_rate', 'Wow Rate', float(0, 4, 0.001, 0.1879018247127533), 0.028],
  ['wow_rnd', 'Wow Rnd', float(0, 4, 0.001, 0.5), 0.02],
  ['filter_path', 'Filter Path', float(0, 1, 1, 1), 0],
  ['lumor_path', 'Lumor Path', float(0, 1, 1, 1), 0],
  ['shimmer_path', 'Shimmer Path', float(0, 1, 1, 1), 0],
  ['derez', 'Derez', LINEAR_1000, 0],
  ['char_order', 'Character Order', float(0, 5, 1, 1), 0],
];

export const FAKE_PARAMETERS: readonly FakeParameter[] = P.map(([id, name, r, defaultValue]) => ({
  id,
  name,
  ...r,
  defaultValue,
}));

/** The listeners the editor registers for page events. */
export const EDITOR_EVENT_IDS = [
  'logDpr',
  'setAutoGainEnabled',
  'setDesignSize',
  'openExternalUrl',
  'midiLearnArm',
  'midiLearnCancel',
  'midiUnlearn',
  'releaseKeyboardToHost',
  'proToolsArmClick',
  'setOversampling',
] as const;

/** The oversampling factors the plug-in takes; render may also be 0, "same as playing". */
const OVERSAMPLING_FACTORS = [1, 2, 4, 8, 16];

export interface FakeOversampling {
  playing: number;
  render: number;
}

export interface FakeJuceOptions {
  /** Parameters with a relay; the plug-in's thirty by default. */
  parameters?: readonly FakeParameter[];
  /** Values for the editor's own initialisation keys; each is wrapped in an array as JUCE does. */
  initialisation?: Partial<{
    systemDpr: number;
    pluginVersion: string;
    autoGainEnabled: boolean;
    midiMappings: Record<string, number>;
    paramIndices: Record<string, number>;
    /** Anything goes, so tests can hand the page values the plug-in would never send. */
    oversampling: unknown;
    renderOversampling: unknown;
  }>;
  /** Replace the initialisation data object entirely (for missing-key cases). */
  rawInitialisationData?: Record<string, unknown>;
  /**
   * 'manual': events to the page wait in a queue until flush(), so unit tests decide when a
   * task boundary passes. 'task': each is delivered in its own later task, as in the web view.
   */
  delivery?: 'manual' | 'task';
  target?: Window & typeof globalThis;
}

export interface SentMessage {
  eventId: string;
  payload: unknown;
}

export interface FakeJuce {
  /** Every message the page posted, in order, parsed back from its JSON text. */
  readonly sent: SentMessage[];
  /** Payloads the page sent under one event id. */
  sentTo(eventId: string): unknown[];
  /** Payloads the page sent on a parameter's relay. */
  sliderMessages(id: string): Array<Record<string, unknown>>;
  /** Host-side change gestures, as the host would see them. */
  readonly gestures: Array<{ id: string; type: 'begin' | 'end' }>;
  /** Sends an event to the page, like emitEventIfBrowserIsVisible. */
  emit(eventId: string, payload: unknown): void;
  /** Delivers queued events to the page (and anything they cause) until none is left. */
  flush(): void;
  /** Scaled value of a parameter, as the plug-in holds it. */
  parameterValue(id: string): number;
  /** A change from the host or MIDI: the attachment echoes it to the page. */
  setParameterFromHost(id: string, scaled: number): void;
  /** Last index reported through "__juce__controlParameterIndexChanged" (-1 before any). */
  readonly controlParameterIndex: number;
  midiMappings: Record<string, number>;
  /** The factors the plug-in holds; it answers each "setOversampling" with what it took. */
  readonly oversampling: Readonly<FakeOversampling>;
  /** The web view's visible flag; while false, events to the page are dropped. */
  visible: boolean;
  clearSent(): void;
  uninstall(): void;
}

type Listener = (payload: unknown) => void;

type ListenerToken = [string, number];

// Mirrors the backend JUCE 8.0.6 injects before the page's scripts, quirks included.
class JuceLikeBackend {
  private readonly listeners = new Map<string, Map<number, Listener>>();
  private nextId = 0;

  constructor(private readonly win: Window) {}

  addEventListener(eventId: string, fn: Listener): ListenerToken {
    if (!this.listeners.has(eventId)) this.listeners.set(eventId, new Map());
    const id = this.nextId++;
    this.listeners.get(eventId)!.set(id, fn);
    return [eventId, id];
  }

  removeEventListener([eventId]: ListenerToken): void {
    // As in JUCE: the inner list expects the whole token but is handed the event id, reads
    // its first two characters as [eventId, id], and so removes nothing.
    const [wrongEventId, wrongId] = eventId as unknown as [string, number];
    this.listeners.get(wrongEventId)?.delete(wrongId);
  }

  emitEvent(eventId: string, payload: unknown): void {
    const juce = (this.win as { __JUCE__?: { postMessage: (text: string) => void } }).__JUCE__;
    juce?.postMessage(JSON.stringify({ eventId, payload }));
  }

  emitByBackend(eventId: string, jsonText: string): void {
    const payload = JSON.parse(jsonText);
    this.listeners.get(eventId)?.forEach((fn) => fn(payload));
  }
}

const f32 = Math.fround;

/** juce::approximatelyEqual for floats. */
function approximatelyEqual(a: number, b: number): boolean {
  const diff = Math.abs(a - b);
  return diff <= 1.1754943508222875e-38 || diff <= 1.1920929e-7 * Math.max(Math.abs(a), Math.abs(b));
}

function toNormalised(p: FakeParameter, v: number): number {
  const snapped = snap(p, v);
  const proportion = (snapped - p.start) / (p.end - p.start);
  return f32(p.skew === 1 ? proportion : Math.pow(proportion, p.skew));
}

function fromNormalised(p: FakeParameter, normalised: number): number {
  let proportion = Math.min(1, Math.max(0, normalised));
  if (p.skew !== 1 && proportion > 0) proportion = Math.exp(Math.log(proportion) / p.skew);
  return f32(snap(p, p.start + (p.end - p.start) * proportion));
}

function snap(p: FakeParameter, v: number): number {
  if (p.interval > 0) v = p.start + p.interval * Math.floor((v - p.start) / p.interval + 0.5);
  return v <= p.start || p.end <= p.start ? p.start : v >= p.end ? p.end : v;
}

/** JUCE's var-to-int conversion: numbers truncate, texts read their leading digits. */
function varToInt(v: unknown): number {
  if (typeof v === 'number') return Math.trunc(v);
  if (typeof v === 'string') return parseInt(v, 10) || 0;
  if (typeof v === 'boolean') return v ? 1 : 0;
  return 0;
}

export function installFakeJuce(options: FakeJuceOptions = {}): FakeJuce {
  const win = options.target ?? window;
  const params = options.parameters ?? FAKE_PARAMETERS;
  const byId = new Map(params.map((p) => [p.id, p]));
  const delivery = options.delivery ?? 'manual';

  // Per relay: the relay's last value (float) and the parameter's normalised value.
  const relayValue = new Map<string, number>();
  const paramNormalised = new Map<string, number>();
  for (const p of params) {
    paramNormalised.set(p.id, toNormalised(p, p.defaultValue));
    relayValue.set(p.id, 0);
  }

  const sent: SentMessage[] = [];
  const gestures: FakeJuce['gestures'] = [];
  const queue: Array<[string, string]> = [];
  let controlParameterIndex = -1;
  let armed: string | null = null;

  const init = options.initialisation ?? {};
  const isFactor = (v: unknown): v is number => typeof v === 'number' && OVERSAMPLING_FACTORS.includes(v);
  const isRenderFactor = (v: unknown): v is number => v === 0 || isFactor(v);
  let oversampling: FakeOversampling = {
    playing: isFactor(init.oversampling) ? init.oversampling : 1,
    render: isRenderFactor(init.renderOversampling) ? init.renderOversampling : 0,
  };
  const fake: FakeJuce = {
    sent,
    gestures,
    visible: true,
    midiMappings: { ...(init.midiMappings ?? {}) },
    get controlParameterIndex() {
      return controlParameterIndex;
    },
    get oversampling() {
      return oversampling;
    },
    sentTo: (eventId) => sent.filter((m) => m.eventId === eventId).map((m) => m.payload),
    sliderMessages: (id) => fake.sentTo('__juce__slider' + id) as Array<Record<string, unknown>>,
    emit,
    flush,
    parameterValue: (id) => fromNormalised(byId.get(id)!, paramNormalised.get(id)!),
    setParameterFromHost(id, scaled) {
      const p = byId.get(id)!;
      parameterChanged(p, toNormalised(p, scaled));
    },
    clearSent: () => {
      sent.length = 0;
      gestures.length = 0;
    },
    uninstall: () => {
      delete (win as { __JUCE__?: unknown }).__JUCE__;
    },
  };

  function emit(eventId: string, payload: unknown) {
    if (!fake.visible) return;
    queue.push([eventId, JSON.stringify(payload ?? null)]);
    if (delivery === 'task') win.setTimeout(deliverOne, 0);
  }

  function deliverOne() {
    const next = queue.shift();
    const backend = (win as { __JUCE__?: { backend?: JuceLikeBackend } }).__JUCE__?.backend;
    if (next && backend) backend.emitByBackend(next[0], next[1]);
  }

  function flush() {
    for (let guard = 0; queue.length > 0 && guard < 10000; ++guard) deliverOne();
  }

  // The attachment's parameter listener: runs on the message thread, so it echoes at once.
  function parameterChanged(p: FakeParameter, normalised: number) {
    paramNormalised.set(p.id, normalised);
    const scaled = fromNormalised(p, normalised);
    relayValue.set(p.id, scaled);
    emit('__juce__slider' + p.id, { eventType: 'valueChanged', value: scaled });
  }

  function sendInitialUpdate(p: FakeParameter) {
    emit('__juce__slider' + p.id, {
      eventType: 'propertiesChanged',
      start: p.start,
      end: p.end,
      skew: p.skew,
      name: p.name,
      label: '',
      numSteps: p.interval > 0 ? Math.trunc((p.end - p.start) / p.interval) + 1 : 0x7fffffff,
      interval: p.interval,
      parameterIndex: params.indexOf(p),
    });
    const scaled = fromNormalised(p, paramNormalised.get(p.id)!);
    relayValue.set(p.id, scaled);
    emit('__juce__slider' + p.id, { eventType: 'valueChanged', value: scaled });
  }

  function handleRelayEvent(p: FakeParameter, event: unknown) {
    if (!event || typeof event !== 'object') return;
    const e = event as { eventType?: unknown; value?: unknown };
    switch (e.eventType) {
      case 'valueChanged': {
        const value = f32(Number(e.value));
        const previous = relayValue.get(p.id)!;
        relayValue.set(p.id, value);
        if (approximatelyEqual(previous, value)) return;
        const normalised = toNormalised(p, value);
        if (!approximatelyEqual(normalised, paramNormalised.get(p.id)!)) parameterChanged(p, normalised);
        return;
      }
      case 'sliderDragStarted':
        gestures.push({ id: p.id, type: 'begin' });
        return;
      case 'sliderDragEnded':
        gestures.push({ id: p.id, type: 'end' });
        return;
      case 'requestInitialUpdate':
        sendInitialUpdate(p);
        return;
    }
  }

  function handleEditorEvent(eventId: string, payload: unknown) {
    switch (eventId) {
      case 'midiLearnArm':
        if (byId.has(String(payload))) {
          armed = String(payload);
          emit('midiLearnState', armed);
        }
        return;
      case 'midiLearnCancel':
        armed = null;
        emit('midiLearnState', null);
        return;
      case 'midiUnlearn':
        if (byId.has(String(payload))) {
          delete fake.midiMappings[String(payload)];
          emit('midiMappings', fake.midiMappings);
        }
        return;
      case 'setOversampling': {
        // Refuses a value it doesn't offer and keeps that one's old setting; always answers.
        const request = (payload ?? {}) as { playing?: unknown; render?: unknown };
        oversampling = {
          playing: isFactor(request.playing) ? request.playing : oversampling.playing,
          render: isRenderFactor(request.render) ? request.render : oversampling.render,
        };
        emit('oversampling', oversampling);
        return;
      }
    }
  }

  // What the web view's message handler hands to the plug-in.
  function receiveFromPage(text: string) {
    const { eventId, payload } = JSON.parse(text) as SentMessage;
    sent.push({ eventId, payload });

    if (eventId.startsWith('__juce__slider')) {
      const p = byId.get(eventId.slice('__juce__slider'.length));
      if (p) handleRelayEvent(p, payload);
    } else if (eventId === '__juce__controlParameterIndexChanged') {
      controlParameterIndex = varToInt(payload);
    } else if ((EDITOR_EVENT_IDS as readonly string[]).includes(eventId)) {
      handleEditorEvent(eventId, payload);
    }
  }

  const paramIndices = init.paramIndices ?? Object.fromEntries(params.map((p, i) => [p.id, i]));
  const initialisationData = options.rawInitialisationData ?? {
    __juce__platform: ['linux'],
    __juce__functions: [],
    __juce__registeredGlobalEventIds: ['__juce__controlParameterIndexChanged', ...EDITOR_EVENT_IDS].concat(
      params.map((p) => '__juce__slider' + p.id),
    ),
    __juce__sliders: params.map((p) => p.id),
    __juce__toggles: [],
    __juce__comboBoxes: [],
    autoGainEnabled: [init.autoGainEnabled ?? true],
    midiMappings: [fake.midiMappings],
    paramIndices: [paramIndices],
    pluginVersion: [init.pluginVersion ?? '1.0.0'],
    systemDpr: [init.systemDpr ?? 1],
    oversampling: ['oversampling' in init ? init.oversampling : oversampling.playing],
    renderOversampling: ['renderOversampling' in init ? init.renderOversampling : oversampling.render],
  };

  // Like the script the web view injects: a real function with a body, not an empty stub.
  const postMessage = function postMessage(message: string) {
    receiveFromPage(message);
  };

  (win as { __JUCE__?: unknown }).__JUCE__ = {
    postMessage,
    backend: new JuceLikeBackend(win),
    initialisationData,
  };
  return fake;
}

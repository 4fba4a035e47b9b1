import { describe, expect, it, vi } from 'vitest';
import { FAKE_PARAMETERS, type FakeParameter } from './testing/fakeJuce';
import { loadBridge } from './testing/loadBridge';

const f32 = Math.fround;

function parameter(id: string, range: Partial<FakeParameter>): FakeParameter {
  return { id, name: id, start: 0, end: 1, interval: 0, skew: 1, defaultValue: 0, ...range };
}

describe('start-up', () => {
  it('asks every relay for its state once, and takes the range and value the plug-in reports', async () => {
    const { fake, bridge } = await loadBridge();
    const requests = fake.sent.filter((m) => (m.payload as { eventType?: string })?.eventType === 'requestInitialUpdate');
    expect(requests.map((m) => m.eventId)).toEqual(FAKE_PARAMETERS.map((p) => '__juce__slider' + p.id));

    const lumor = bridge.getSliderState('lumor');
    expect(lumor.getScaledValue()).toBe(0);
    expect(lumor.properties).toMatchObject({ start: 0, end: 1, skew: 1, parameterIndex: -1 });

    fake.flush();
    expect(lumor.properties).toEqual({
      start: 0, end: 1, skew: 1, name: 'Lumor', label: '', numSteps: 1001, interval: 0.001, parameterIndex: 7,
    });
    expect(lumor.getScaledValue()).toBe(f32(0.701));
    expect(bridge.getSliderState('char_order').properties).toMatchObject({ end: 5, interval: 1, numSteps: 6 });
  });

  it('gives one shared state per name, and a working state for a name the plug-in does not list', async () => {
    const { fake, bridge } = await loadBridge();
    expect(bridge.getSliderState('drive')).toBe(bridge.getSliderState('drive'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const stray = bridge.getSliderState('not_a_param');
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('not_a_param'));
    expect(fake.sliderMessages('not_a_param')).toEqual([{ eventType: 'requestInitialUpdate' }]);
    bridge.setNormalised(stray, 0.25);
    expect(stray.getScaledValue()).toBe(0.25);
  });
});

describe('setScaled', () => {
  it.each([
    // [case, relay range, requested scaled value, normalised sent, scaled value on the wire]
    ['inside a 0..1 range', {}, 0.35, 0.35, 0.35],
    ['above the range clamps to the end', {}, 5, 1, 1],
    ['below the range clamps to the start', {}, -3, 0, 0],
    ['an offset range', { start: -12, end: 12 }, 6, 0.75, 6],
    ['a skewed range converts with the skew', { skew: 0.5 }, 0.25, 0.5, 0.25],
    ['a stepped range snaps on the wire', { end: 5, interval: 1 }, 2.4, 0.48, 2],
  ])('%s', async (_name, range, value, normalised, wire) => {
    const { fake, bridge } = await loadBridge({ parameters: [parameter('p', range)] });
    fake.flush();
    fake.clearSent();
    const state = bridge.getSliderState('p');

    expect(bridge.setScaled(state, value)).toBeCloseTo(normalised, 12);
    const msgs = fake.sliderMessages('p');
    expect(msgs.map((m) => m.eventType)).toEqual(['sliderDragStarted', 'valueChanged', 'sliderDragEnded']);
    expect(msgs[1].value).toBeCloseTo(wire, 12);
  });

  it.each([
    ['end equal to start', { start: 1, end: 1 }],
    ['end below start', { start: 1, end: 0 }],
    ['a start that is not finite', { start: Number.NaN }],
  ])('sends nothing on a range with %s', async (_name, props) => {
    const { fake, bridge } = await loadBridge();
    const state = bridge.getSliderState('drive');
    state.properties = { ...state.properties, ...props };
    fake.clearSent();
    expect(bridge.setScaled(state, 0.5)).toBeUndefined();
    bridge.resetToDefault('drive', state);
    expect(fake.sent).toEqual([]);
  });
});

describe('resetToDefault', () => {
  it.each([
    ['lumor', 0.701],
    ['drive', 0.2],
    ['derez', 0],
    ['char_order', 0],
  ])('%s: one gesture back to %s, which the plug-in takes and echoes', async (id, expected) => {
    const { fake, bridge } = await loadBridge();
    fake.setParameterFromHost(id, id === 'char_order' ? 4 : 0.5);
    fake.flush();
    fake.clearSent();

    bridge.resetToDefault(id);
    const msgs = fake.sliderMessages(id);
    expect(msgs.map((m) => m.eventType)).toEqual(['sliderDragStarted', 'valueChanged', 'sliderDragEnded']);
    expect(msgs[1].value).toBeCloseTo(expected, 9);
    expect(fake.gestures).toEqual([{ id, type: 'begin' }, { id, type: 'end' }]);

    fake.flush();
    expect(fake.parameterValue(id)).toBeCloseTo(expected, 6);
    expect(bridge.getSliderState(id).getScaledValue()).toBe(f32(expected));
  });

  it('on a skewed range lands on the default after the round trip', async () => {
    const { fake, bridge } = await loadBridge({ parameters: [parameter('lumor', { skew: 0.5 })] });
    fake.flush();
    fake.clearSent();
    bridge.resetToDefault('lumor');
    expect(fake.sliderMessages('lumor')[1].value).toBeCloseTo(0.701, 12);
  });

  it('does nothing for an id without a page default', async () => {
    const { fake, bridge } = await loadBridge();
    fake.flush();
    fake.clearSent();
    bridge.resetToDefault('mix');
    expect(fake.sent).toEqual([]);
  });
});

describe('optimistic sets', () => {
  it('take the value at once, tell the views, and yield to the echo', async () => {
    const { fake, bridge } = await loadBridge();
    fake.flush();
    const state = bridge.getSliderState('drive');
    const heard = vi.fn();
    state.valueChangedEvent.addListener(heard);

    // Snapped to the relay's 0.001 steps on the page already...
    bridge.setNormalised(state, 0.3333);
    expect(state.getScaledValue()).toBeCloseTo(0.333, 12);
    expect(fake.sliderMessages('drive').at(-1)).toEqual({ eventType: 'valueChanged', value: state.getScaledValue() });
    expect(heard).toHaveBeenCalledTimes(1);

    // ...and replaced by the plug-in's single-precision echo.
    fake.flush();
    expect(state.getScaledValue()).toBe(f32(0.333));
    expect(heard).toHaveBeenCalledTimes(2);
  });
});

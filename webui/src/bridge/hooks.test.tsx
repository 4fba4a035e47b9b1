import { describe, expect, it, vi } from 'vitest';
import { act, render, renderHook } from './testing/render';
import { loadBridge } from './testing/loadBridge';

const f32 = Math.fround;

describe('useJuceSlider', () => {
  it('shows the relay defaults until the plug-in reports, then its range, name and value', async () => {
    const { fake, bridge } = await loadBridge();
    const { result } = renderHook(() => bridge.useJuceSlider('char_order'));
    expect(result.current).toMatchObject({ scaled: 0, normalised: 0, label: 'char_order', min: 0, max: 1 });

    act(() => fake.flush());
    expect(result.current).toMatchObject({ scaled: 0, label: 'Character Order', min: 0, max: 5 });

    act(() => {
      fake.setParameterFromHost('char_order', 3);
      fake.flush();
    });
    expect(result.current.scaled).toBe(3);
    expect(result.current.normalised).toBeCloseTo(0.6, 12);
  });

  it('sends a drag as start, every value, end, and redraws from the echo', async () => {
    const { fake, bridge } = await loadBridge();
    act(() => fake.flush());
    fake.clearSent();
    const { result } = renderHook(() => bridge.useJuceSlider('lumor'));

    act(() => {
      result.current.dragStart();
      result.current.setNormalised(0.25);
      result.current.setNormalised(0.5);
      result.current.dragEnd();
    });
    expect(fake.sliderMessages('lumor')).toEqual([
      { eventType: 'sliderDragStarted' },
      { eventType: 'valueChanged', value: 0.25 },
      { eventType: 'valueChanged', value: 0.5 },
      { eventType: 'sliderDragEnded' },
    ]);
    expect(result.current.scaled).toBe(0.5);
    expect(fake.gestures).toEqual([{ id: 'lumor', type: 'begin' }, { id: 'lumor', type: 'end' }]);

    act(() => fake.flush());
    expect(fake.parameterValue('lumor')).toBe(0.5);
    expect(result.current.scaled).toBe(f32(0.5));
  });

  it('gives setScaled and resetToDefault as complete gestures', async () => {
    const { fake, bridge } = await loadBridge();
    act(() => fake.flush());
    const { result } = renderHook(() => bridge.useJuceSlider('drive'));
    fake.clearSent();

    let sent: number | undefined;
    act(() => {
      sent = result.current.setScaled(0.8);
    });
    expect(sent).toBeCloseTo(0.8, 12);
    act(() => result.current.resetToDefault());
    expect(fake.sliderMessages('drive').map((m) => m.value ?? m.eventType)).toEqual([
      'sliderDragStarted', 0.8, 'sliderDragEnded', 'sliderDragStarted', 0.2, 'sliderDragEnded',
    ]);
  });

  it('reads values that are not finite as 0, and an end that is not finite as 1', async () => {
    const { fake, bridge } = await loadBridge();
    const { result } = renderHook(() => bridge.useJuceSlider('drive'));
    act(() => {
      fake.emit('__juce__sliderdrive', { eventType: 'propertiesChanged', start: 'x', end: null, skew: 1, name: '' });
      fake.emit('__juce__sliderdrive', { eventType: 'valueChanged', value: 'y' });
      fake.flush();
    });
    expect(result.current).toMatchObject({ scaled: 0, normalised: 0, min: 0, max: 1, label: 'drive' });
  });

  it('keeps views of one relay in step and re-renders only views of the changed relay', async () => {
    const { fake, bridge } = await loadBridge();
    act(() => fake.flush());
    const a = renderHook(() => bridge.useJuceSlider('derez'));
    const b = renderHook(() => bridge.useJuceSlider('derez'));
    const other = renderHook(() => bridge.useJuceSlider('drive'));
    const otherRenders = other.result.renders;

    act(() => a.result.current.setNormalised(0.4));
    expect(b.result.current.scaled).toBe(0.4);
    expect(other.result.renders).toBe(otherRenders);
  });

  it('drops its listeners on unmount', async () => {
    const { fake, bridge } = await loadBridge();
    const state = bridge.getSliderState('lumor');
    const lists = [state.valueChangedEvent, state.propertiesChangedEvent];
    const added = lists.map((l) => vi.spyOn(l, 'addListener'));
    const removed = lists.map((l) => vi.spyOn(l, 'removeListener'));

    const view = renderHook(() => bridge.useJuceSlider('lumor'));
    view.unmount();
    lists.forEach((_, i) => {
      const ids = added[i].mock.results.map((r) => r.value);
      expect(ids.length).toBeGreaterThan(0);
      expect(removed[i].mock.calls.map(([id]) => id).sort()).toEqual(ids.sort());
    });
    expect(() => fake.flush()).not.toThrow();
  });
});

describe('useJuceBackendEvent', () => {
  it('calls the newest handler, registers once per event id, and goes quiet on unmount', async () => {
    const { fake, bridge } = await loadBridge();
    const register = vi.spyOn(window.__JUCE__!.backend!, 'addEventListener');
    const first = vi.fn();
    const second = vi.fn();
    function View({ handler, eventId = 'midiLearnState' }: { handler: (p: unknown) => void; eventId?: string }) {
      bridge.useJuceBackendEvent(eventId, handler);
      return null;
    }

    const view = render(<View handler={first} />);
    view.rerender(<View handler={second} />);
    act(() => {
      fake.emit('midiLearnState', 'lumor');
      fake.flush();
    });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith('lumor');
    expect(register).toHaveBeenCalledTimes(1);

    view.rerender(<View handler={second} eventId="midiMappings" />);
    expect(register).toHaveBeenCalledTimes(2);
    act(() => {
      fake.emit('midiLearnState', 'drive');
      fake.emit('midiMappings', { drive: 3 });
      fake.flush();
    });
    expect(second.mock.calls).toEqual([['lumor'], [{ drive: 3 }]]);

    view.unmount();
    act(() => {
      fake.emit('midiMappings', {});
      fake.flush();
    });
    expect(second).toHaveBeenCalledTimes(2);
  });
});

describe('useJuceMeters', () => {
  it('starts at zero and takes each "meters" payload whole', async () => {
    const { fake, bridge } = await loadBridge();
    const { result } = renderHook(() => bridge.useJuceMeters());
    expect(result.current).toEqual({ inRms: 0, outRms: 0, inL: 0, inR: 0, outL: 0, outR: 0, bass: 0, mid: 0, high: 0 });

    const full = { inRms: 0.5, outRms: 0.4, inL: 0.5, inR: 0.3, outL: 0.4, outR: 0.2, bass: 0.7, mid: 0.2, high: 0.1, spectrum: Array(60).fill(0.25) };
    act(() => {
      fake.emit('meters', full);
      fake.emit('meters', { bass: 0.1 });
      fake.flush();
    });
    expect(result.current).toEqual({ bass: 0.1 });
    act(() => {
      fake.emit('meters', full);
      fake.flush();
    });
    expect(result.current).toEqual(full);
  });
});

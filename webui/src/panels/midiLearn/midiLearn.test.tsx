import { describe, expect, it } from 'vitest';
import type { ReactNode } from 'react';
import { act, mount } from '../../bridge/testing/render';
import { loadBridge } from '../../bridge/testing/loadBridge';
import type { FakeJuceOptions } from '../../bridge/testing/fakeJuce';
import type { MidiLearn } from './MidiLearnProvider';

const LEARN_EVENTS = ['midiLearnArm', 'midiLearnCancel', 'midiUnlearn'];


/** A page with the fake plug-in and one store; `api` is the store as its views see it. */
async function mountStore(options: FakeJuceOptions = {}, children?: ReactNode) {
  const { fake } = await loadBridge(options);
  const { MidiLearnProvider, useMidiLearn } = await import('./MidiLearnProvider');
  const probe = { api: undefined as unknown as MidiLearn };
  function Probe() {
    probe.api = useMidiLearn();
    return null;
  }
  const view = mount(
    <MidiLearnProvider>
      <Probe />
      {children}
    </MidiLearnProvider>,
  );
  const fromPlugin = (eventId: string, payload: unknown) =>
    act(() => {
      fake.emit(eventId, payload);
      fake.flush();
    });
  const learnMessages = () => fake.sent.filter((m) => LEARN_EVENTS.includes(m.eventId));
  return { fake, probe, view, fromPlugin, learnMessages };
}

describe('MIDI-learn store', () => {
  it('starts from the initial mappings and takes each "midiMappings" payload whole', async () => {
    const { probe, fromPlugin } = await mountStore({ initialisation: { midiMappings: { drive: 7, derez: 12 } } });
    expect(probe.api.mappings).toEqual({ drive: 7, derez: 12 });
    expect(probe.api.mappingFor('drive')).toBe(7);

    fromPlugin('midiMappings', { lumor: 74 });
    expect(probe.api.mappingFor('lumor')).toBe(74);
    expect(probe.api.mappingFor('drive')).toBeUndefined();
    expect(probe.api.mappingFor('constructor')).toBeUndefined();
  });

  it.each([
    ['null', null],
    ['an empty object', {}],
    ['a list', [3]],
    ['a text', 'lumor'],
  ])('reads a "midiMappings" payload of %s as nothing mapped', async (_name, payload) => {
    const { probe, fromPlugin } = await mountStore({ initialisation: { midiMappings: { lumor: 74 } } });
    fromPlugin('midiMappings', payload);
    expect(probe.api.mappings).toEqual({});
    expect(probe.api.mappingFor('lumor')).toBeUndefined();
  });

  it('has no mappings when the initialisation data lacks them or there is no plug-in', async () => {
    const missing = await mountStore({ rawInitialisationData: { __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [] } });
    expect(missing.probe.api.mappings).toEqual({});

    await loadBridge(null);
    const { MidiLearnProvider, useMidiLearn } = await import('./MidiLearnProvider');
    let api: MidiLearn | undefined;
    function Probe() {
      api = useMidiLearn();
      return null;
    }
    mount(
      <MidiLearnProvider>
        <Probe />
      </MidiLearnProvider>,
    );
    expect(api!.mappings).toEqual({});
    // Without a plug-in the request goes nowhere, but the page still shows the armed state.
    act(() => api!.arm('lumor'));
    expect(api!.armedParam).toBe('lumor');
  });

  it('follows "midiLearnState": an id arms it, null or nothing clears', async () => {
    const { probe, fromPlugin } = await mountStore();
    fromPlugin('midiLearnState', 'lumor');
    expect(probe.api.armedParam).toBe('lumor');
    expect(probe.api.isArmed('lumor')).toBe(true);
    expect(probe.api.isArmed('drive')).toBe(false);
    fromPlugin('midiLearnState', null);
    expect(probe.api.armedParam).toBeNull();
    fromPlugin('midiLearnState', 'drive');
    fromPlugin('midiLearnState', undefined);
    expect(probe.api.armedParam).toBeNull();
  });

  describe('toggleLearn', () => {
    type Case = { name: string; mapped: Record<string, number>; armed: string | null; sends: unknown[][]; armedAfter: string | null };
    it.each<Case>([
      { name: 'cancels when the id is armed', mapped: {}, armed: 'lumor', sends: [['midiLearnCancel', null]], armedAfter: null },
      { name: 'cancels when the id is armed and mapped', mapped: { lumor: 74 }, armed: 'lumor', sends: [['midiLearnCancel', null]], armedAfter: null },
      { name: 'unlearns a mapped id that is not armed', mapped: { lumor: 74 }, armed: 'drive', sends: [['midiUnlearn', 'lumor']], armedAfter: 'drive' },
      { name: 'arms an unmapped id at once', mapped: { drive: 3 }, armed: null, sends: [['midiLearnArm', 'lumor']], armedAfter: 'lumor' },
      { name: 'moves the arm from another id', mapped: {}, armed: 'drive', sends: [['midiLearnArm', 'lumor']], armedAfter: 'lumor' },
    ])('$name', async ({ mapped, armed, sends, armedAfter }) => {
      const { fake, probe, fromPlugin, learnMessages } = await mountStore({ initialisation: { midiMappings: mapped } });
      if (armed) fromPlugin('midiLearnState', armed);
      fake.clearSent();

      act(() => probe.api.toggleLearn('lumor'));
      expect(learnMessages().map((m) => [m.eventId, m.payload])).toEqual(sends);
      // Optimistic: the page does not wait for the plug-in's confirmation.
      expect(probe.api.armedParam).toBe(armedAfter);
    });

    it('removes a badge only when the plug-in\'s next list leaves the id out', async () => {
      const { fake, probe } = await mountStore({ initialisation: { midiMappings: { lumor: 74, drive: 3 } } });
      act(() => probe.api.toggleLearn('lumor'));
      expect(probe.api.mappingFor('lumor')).toBe(74);
      act(() => fake.flush());
      expect(probe.api.mappings).toEqual({ drive: 3 });
    });

    it('sees its own previous request when called twice before a render', async () => {
      const { probe, learnMessages } = await mountStore();
      act(() => {
        probe.api.toggleLearn('lumor');
        probe.api.toggleLearn('lumor');
      });
      expect(learnMessages().map((m) => m.eventId)).toEqual(['midiLearnArm', 'midiLearnCancel']);
      expect(probe.api.armedParam).toBeNull();
    });
  });

  it('leaving learn mode cancels a learn; entering it does not', async () => {
    const { fake, probe, learnMessages } = await mountStore();
    act(() => probe.api.setLearnMode(true));
    act(() => probe.api.arm('lumor'));
    expect(probe.api).toMatchObject({ learnMode: true, armedParam: 'lumor' });
    fake.clearSent();

    act(() => probe.api.setLearnMode(false));
    expect(probe.api).toMatchObject({ learnMode: false, armedParam: null });
    expect(learnMessages()).toEqual([{ eventId: 'midiLearnCancel', payload: null }]);

    fake.clearSent();
    act(() => probe.api.toggleLearnMode());
    expect(probe.api.learnMode).toBe(true);
    expect(learnMessages()).toEqual([]);
    act(() => probe.api.arm('drive'));
    act(() => probe.api.toggleLearnMode());
    expect(probe.api).toMatchObject({ learnMode: false, armedParam: null });
    expect(learnMessages().map((m) => m.eventId)).toEqual(['midiLearnArm', 'midiLearnCancel']);
  });

  describe('Escape', () => {
    const escape = (target: EventTarget = document.body) =>
      act(() => {
        target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      });

    it('cancels an armed learn and goes no further; does nothing when nothing is armed', async () => {
      const { fake, probe, fromPlugin, learnMessages } = await mountStore();
      const reachedWindow: string[] = [];
      const onWindowKey = (e: KeyboardEvent) => reachedWindow.push(e.key);
      window.addEventListener('keydown', onWindowKey);
      try {
        escape();
        expect(learnMessages()).toEqual([]);
        expect(reachedWindow).toEqual(['Escape']);

        fromPlugin('midiLearnState', 'lumor');
        fake.clearSent();
        reachedWindow.length = 0;
        escape();
        expect(learnMessages()).toEqual([{ eventId: 'midiLearnCancel', payload: null }]);
        expect(probe.api.armedParam).toBeNull();
        expect(reachedWindow).toEqual([]);

        // The listener goes with the arm.
        fake.clearSent();
        escape();
        expect(learnMessages()).toEqual([]);
      } finally {
        window.removeEventListener('keydown', onWindowKey);
      }
    });

    it('leaves an Escape that a value field keeps to itself', async () => {
      const field = (
        <input data-testid="field" onKeyDown={(e) => e.stopPropagation()} />
      );
      const { fake, probe, view, learnMessages } = await mountStore({}, field);
      act(() => probe.api.arm('lumor'));
      fake.clearSent();
      escape(view.container.querySelector('input')!);
      expect(learnMessages()).toEqual([]);
      expect(probe.api.armedParam).toBe('lumor');
    });
  });

  it('outside a provider shows nothing and does nothing', async () => {
    const { fake } = await loadBridge();
    const { useMidiLearn } = await import('./MidiLearnProvider');
    let api: MidiLearn | undefined;
    function Probe() {
      api = useMidiLearn();
      return null;
    }
    mount(<Probe />);
    act(() => {
      api!.setLearnMode(true);
      api!.arm('lumor');
      api!.toggleLearn('drive');
      api!.unlearn('drive');
      api!.cancel();
    });
    expect(api).toMatchObject({ mappings: {}, armedParam: null, learnMode: false });
    expect(api!.mappingFor('lumor')).toBeUndefined();
    expect(api!.isArmed('lumor')).toBe(false);
    expect(fake.sent.filter((m) => LEARN_EVENTS.includes(m.eventId))).toEqual([]);
  });
});

describe('knob marks and the learn-mode switch', () => {
  async function mountKnob(mapped: Record<string, number> = {}) {
    const { fake } = await loadBridge({ initialisation: { midiMappings: mapped } });
    const { MidiLearnProvider, useMidiLearn } = await import('./MidiLearnProvider');
    const { default: KnobLearnMarks } = await import('./KnobLearnMarks');
    const { default: LearnModeButton } = await import('./LearnModeButton');
    const probe = { api: undefined as unknown as MidiLearn };
    function Probe() {
      probe.api = useMidiLearn();
      return null;
    }
    const knobEvents: string[] = [];
    const view = mount(
      <MidiLearnProvider>
        <Probe />
        <LearnModeButton />
        <div
          className="knob"
          onClick={() => knobEvents.push('click')}
          onDoubleClick={() => knobEvents.push('dblclick')}
          onPointerDown={() => knobEvents.push('pointerdown')}
        >
          <KnobLearnMarks paramId="lumor" label="LUMOR" sizePx={129} />
        </div>
      </MidiLearnProvider>,
    );
    const q = (selector: string) => view.container.querySelector<HTMLElement>(selector);
    return { fake, probe, q, knobEvents, view };
  }

  it('shows the badge when mapped and not armed, and the pulsing ring when armed', async () => {
    const { probe, q } = await mountKnob({ lumor: 74, drive: 3 });
    expect(q('.midi-learn-marks')!.style.width).toBe('129px');
    expect(q('.midi-learn-badge')!.textContent).toBe('CC74');
    expect(q('.midi-learn-ring')).toBeNull();
    expect(q('.midi-learn-target')).toBeNull();

    act(() => probe.api.arm('lumor'));
    expect(q('.midi-learn-badge')).toBeNull();
    expect(q('.midi-learn-ring')).not.toBeNull();
  });

  it('in learn mode, the circle toggles the knob\'s learn and keeps its clicks from the knob', async () => {
    const { fake, probe, q, knobEvents } = await mountKnob();
    const modeButton = q('button[aria-label="MIDI learn mode"]')!;
    expect(modeButton.getAttribute('aria-pressed')).toBe('false');
    expect(modeButton.title).toBe('MIDI learn: click a knob, then move a controller');

    act(() => modeButton.click());
    expect(modeButton.getAttribute('aria-pressed')).toBe('true');
    const circle = q('button[aria-label="MIDI learn LUMOR"]')!;
    expect(circle.dataset.state).toBe('unmapped');

    act(() => {
      circle.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
      circle.click();
    });
    expect(fake.sentTo('midiLearnArm')).toEqual(['lumor']);
    expect(circle.dataset.state).toBe('armed');
    expect(q('.midi-learn-ring')).toBeNull(); // the circle shows the arm in learn mode

    act(() => circle.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(knobEvents).toEqual([]);

    // Learned: the plug-in disarms and reports the new mapping; the badge stays in learn mode.
    act(() => {
      fake.emit('midiMappings', { lumor: 21 });
      fake.emit('midiLearnState', null);
      fake.flush();
    });
    expect(circle.dataset.state).toBe('mapped');
    expect(q('.midi-learn-badge')!.textContent).toBe('CC21');

    act(() => modeButton.click());
    expect(probe.api.learnMode).toBe(false);
    expect(q('.midi-learn-target')).toBeNull();
  });
});

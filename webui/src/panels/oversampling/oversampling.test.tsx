import { describe, expect, it, vi } from 'vitest';
import { act, mount } from '../../bridge/testing/render';
import { loadBridge } from '../../bridge/testing/loadBridge';
import type { FakeJuceOptions } from '../../bridge/testing/fakeJuce';

const BASE_DATA = { __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [] };

/** The provider with the choices inside, as the about panel shows them, and the fake plug-in. */
async function mountChoices(options: FakeJuceOptions | null = {}) {
  const { fake } = options === null ? await loadBridge(null) : await loadBridge(options);
  const { OversamplingProvider, OversamplingChoices } = await import('./index');
  const tree = (shown: boolean) => <OversamplingProvider>{shown && <OversamplingChoices />}</OversamplingProvider>;
  const view = mount(tree(true));
  const selects = () => [...view.container.querySelectorAll('select')];
  /** [playing, render] as the two selects show them. */
  const shown = () => selects().map((s) => Number(s.value));
  const choose = (select: HTMLSelectElement, factor: number) => {
    select.value = String(factor);
    select.dispatchEvent(new Event('change', { bubbles: true }));
  };
  const fromPlugin = (payload: unknown) =>
    act(() => {
      fake!.emit('oversampling', payload);
      fake!.flush();
    });
  const showChoices = (on: boolean) => view.rerender(tree(on));
  return { fake, view, selects, shown, choose, fromPlugin, showChoices };
}

describe('oversampling choices', () => {
  it('offer the factors under their names, each select named by its label', async () => {
    const { selects } = await mountChoices();
    const offered = selects().map((s) => ({
      name: s.labels[0]?.textContent,
      options: [...s.options].map((o) => [Number(o.value), o.textContent]),
    }));
    expect(offered).toEqual([
      { name: 'Oversampling', options: [[1, 'Off'], [2, '2×'], [4, '4×'], [8, '8×'], [16, '16×']] },
      {
        name: 'Offline rendering',
        options: [[0, 'Same as playing'], [1, 'Off'], [2, '2×'], [4, '4×'], [8, '8×'], [16, '16×']],
      },
    ]);
  });

  it.each<[string, FakeJuceOptions, [number, number]]>([
    ['the factors the plug-in hands over', { initialisation: { oversampling: 4, renderOversampling: 16 } }, [4, 16]],
    ['off while playing, off for rendering', { initialisation: { oversampling: 1, renderOversampling: 1 } }, [1, 1]],
    ['off and "same as playing" when the keys are missing', { rawInitialisationData: BASE_DATA }, [1, 0]],
    ['the default for factors it doesn\'t offer', { initialisation: { oversampling: 3, renderOversampling: 32 } }, [1, 0]],
    ['the default for 0 while playing, which only rendering takes', { initialisation: { oversampling: 0, renderOversampling: 2 } }, [1, 2]],
    ['the default for values that aren\'t numbers', { initialisation: { oversampling: '4', renderOversampling: null } }, [1, 0]],
  ])('start from %s', async (_name, options, expected) => {
    const { shown } = await mountChoices(options);
    expect(shown()).toEqual(expected);
  });

  it('send both factors on every change and show the choice before the plug-in answers', async () => {
    const { fake, selects, shown, choose } = await mountChoices({ initialisation: { oversampling: 2, renderOversampling: 0 } });
    const [playing, render] = selects();

    act(() => choose(playing, 8));
    expect(shown()).toEqual([8, 0]);
    act(() => choose(render, 16));
    expect(fake!.sentTo('setOversampling')).toEqual([
      { playing: 8, render: 0 },
      { playing: 8, render: 16 },
    ]);
    expect(shown()).toEqual([8, 16]);

    act(() => fake!.flush());
    expect(fake!.oversampling).toEqual({ playing: 8, render: 16 });
    expect(shown()).toEqual([8, 16]);
  });

  it('build a change on a report that came in before the page drew it', async () => {
    const { fake, selects, shown, choose } = await mountChoices();
    act(() => {
      fake!.emit('oversampling', { playing: 2, render: 8 });
      fake!.flush();
      choose(selects()[0], 4);
    });
    expect(fake!.sentTo('setOversampling')).toEqual([{ playing: 4, render: 8 }]);
    expect(shown()).toEqual([4, 8]);
  });

  it('show what the plug-in took when it answers with other factors than asked', async () => {
    const { fake, selects, shown, choose, fromPlugin } = await mountChoices();
    act(() => choose(selects()[0], 16));
    fake!.clearSent();
    // The plug-in's own answer comes first, then the one that overrides it.
    fromPlugin({ playing: 4, render: 0 });
    expect(shown()).toEqual([4, 0]);
    expect(fake!.sentTo('setOversampling')).toEqual([]);
  });

  it('follow every "oversampling" event, also while they aren\'t on screen', async () => {
    const { shown, fromPlugin, showChoices } = await mountChoices();
    fromPlugin({ playing: 2, render: 8 });
    expect(shown()).toEqual([2, 8]);

    showChoices(false);
    fromPlugin({ playing: 16, render: 1 });
    showChoices(true);
    expect(shown()).toEqual([16, 1]);
  });

  it.each<[string, unknown, [number, number]]>([
    ['a factor it doesn\'t offer keeps that choice', { playing: 3, render: 4 }, [2, 4]],
    ['a missing field keeps that choice', { render: 1 }, [2, 1]],
    ['a text keeps both', { playing: '16', render: '16' }, [2, 8]],
    ['null keeps both', null, [2, 8]],
    ['a list keeps both', [16, 16], [2, 8]],
  ])('in an "oversampling" event, %s', async (_name, payload, expected) => {
    const { shown, fromPlugin } = await mountChoices({ initialisation: { oversampling: 2, renderOversampling: 8 } });
    fromPlugin(payload);
    expect(shown()).toEqual(expected);
  });

  it('without a plug-in, show the defaults and follow the choices all the same', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { selects, shown, choose } = await mountChoices(null);
    expect(shown()).toEqual([1, 0]);
    act(() => choose(selects()[1], 2));
    expect(shown()).toEqual([1, 2]);
  });
});

describe('the fake plug-in', () => {
  it('takes the factors it offers, keeps the old one for any other, and answers every request', async () => {
    const { fake, bridge } = await loadBridge({ initialisation: { oversampling: 2, renderOversampling: 0 } });
    const heard: unknown[] = [];
    bridge.addBackendEventListener('oversampling', (p) => heard.push(p));
    bridge.emitToBackend('setOversampling', { playing: 16, render: 4 });
    bridge.emitToBackend('setOversampling', { playing: 0, render: 3 });
    bridge.emitToBackend('setOversampling', { playing: 8, render: 0 });
    fake.flush();
    expect(heard).toEqual([
      { playing: 16, render: 4 },
      { playing: 16, render: 4 },
      { playing: 8, render: 0 },
    ]);
  });
});

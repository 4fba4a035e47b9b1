import { describe, expect, it, vi } from 'vitest';
import { loadBridge } from './testing/loadBridge';

describe('control parameter index', () => {
  it('maps ids through "paramIndices" and annotates only ids with an index', async () => {
    const { bridge } = await loadBridge({ initialisation: { paramIndices: { lumor: 7, char_order: 29, odd: 'x' as never } } });
    expect(bridge.controlParameterIndexFor('lumor')).toBe(7);
    expect(bridge.controlParameterIndexAttr('char_order')).toEqual({ controlparameterindex: '29' });
    for (const id of ['odd', 'missing']) {
      expect(bridge.controlParameterIndexFor(id)).toBe(-1);
      expect(bridge.controlParameterIndexAttr(id)).toEqual({});
    }
  });

  it('reads -1 for everything when the editor sent no map', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { bridge } = await loadBridge(null);
    expect(bridge.controlParameterIndexFor('lumor')).toBe(-1);
  });
});

describe('control under the mouse', () => {
  async function setup(withBridge = true) {
    if (!withBridge) vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { fake, bridge } = withBridge ? await loadBridge() : await loadBridge(null);
    document.body.innerHTML = `
      <div id="bg">
        <div id="lumor" controlparameterindex="7"><svg><circle id="lumor-dot"></circle></svg><span id="lumor-text">x</span></div>
        <div id="drive" controlparameterindex="6"></div>
      </div>`;
    // jsdom does no layout: the x coordinate picks the element.
    const at = ['bg', 'lumor', 'lumor-dot', 'lumor-text', 'drive'];
    document.elementFromPoint = (x: number) => document.getElementById(at[x]);
    const uninstall = bridge.installControlParameterIndexUpdater();
    const move = (id: string) => window.dispatchEvent(new MouseEvent('mousemove', { clientX: at.indexOf(id), clientY: 0 }));
    const reported = () => fake?.sentTo('__juce__controlParameterIndexChanged') ?? [];
    return { fake: fake!, move, reported, uninstall };
  }

  it('reports each change once: knob to knob, within a knob, onto the background', async () => {
    const { fake, move, reported, uninstall } = await setup();
    fake.clearSent();
    move('lumor');
    move('lumor-dot');
    move('lumor-text');
    expect(reported()).toEqual(['7']);
    expect(fake.controlParameterIndex).toBe(7);
    move('drive');
    move('bg');
    move('bg');
    expect(reported()).toEqual(['7', '6', -1]);
    expect(fake.controlParameterIndex).toBe(-1);
    uninstall();
    move('lumor');
    expect(reported()).toHaveLength(3);
  });

  it('is not installed without a native bridge', async () => {
    const { move, uninstall } = await setup(false);
    const post = vi.spyOn(window.__JUCE__!.backend!, 'emitEvent');
    move('lumor');
    expect(post).not.toHaveBeenCalled();
    uninstall();
  });
});

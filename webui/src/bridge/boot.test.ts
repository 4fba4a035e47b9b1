import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadBridge } from './testing/loadBridge';

let uninstallers: Array<() => void> = [];
afterEach(() => {
  uninstallers.forEach((u) => u());
  uninstallers = [];
});

describe('start-up', () => {
  it('announces itself, installs the page-wide listeners, then renders', async () => {
    const { fake, bridge } = await loadBridge();
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    document.elementFromPoint = () => document.body;
    const seenAtRender: Record<string, unknown> = {};

    uninstallers.push(
      bridge.startPage(() => {
        seenAtRender.booted = log.mock.calls.some(([line]) => line === '[THE LUMOR] boot');
        const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        document.body.dispatchEvent(menu);
        seenAtRender.menuSuppressed = menu.defaultPrevented;
        window.dispatchEvent(new MouseEvent('mousemove', { clientX: 1, clientY: 1 }));
        seenAtRender.underMouse = fake.sentTo('__juce__controlParameterIndexChanged');
      }),
    );

    expect(log).toHaveBeenCalledWith('[THE LUMOR] boot', expect.objectContaining({ userAgent: navigator.userAgent }));
    expect(seenAtRender).toEqual({ booted: true, menuSuppressed: true, underMouse: [-1] });
    expect(fake.sentTo('logDpr')).toEqual([]);
  });
});

describe('display scale report', () => {
  it('sends the JSON text once, with the editor\'s systemDpr', async () => {
    const { fake, bridge } = await loadBridge({ initialisation: { systemDpr: 1.5 } });
    bridge.reportDisplayScale();
    bridge.reportDisplayScale();
    const reports = fake.sentTo('logDpr');
    expect(reports).toHaveLength(1);
    expect(typeof reports[0]).toBe('string');
    expect(JSON.parse(reports[0] as string)).toEqual({
      dpr: window.devicePixelRatio,
      screenW: window.screen.width,
      screenH: window.screen.height,
      innerW: window.innerWidth,
      innerH: window.innerHeight,
      systemDpr: 1.5,
    });
  });

  it('leaves systemDpr out when the editor gave none', async () => {
    const { fake, bridge } = await loadBridge({
      rawInitialisationData: { __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [] },
    });
    bridge.reportDisplayScale();
    expect(JSON.parse(fake.sentTo('logDpr')[0] as string)).not.toHaveProperty('systemDpr');
  });
});

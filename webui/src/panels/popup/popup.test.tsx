import { afterEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { act, mount } from '../../bridge/testing/render';
import { loadBridge } from '../../bridge/testing/loadBridge';


const click = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('click', { bubbles: true })));

describe('PopupShell', () => {
  it.each([
    { name: 'a dismissible shell closes on the veil, never on the card', dismissible: true, closesOnVeil: 1 },
    { name: 'a shell that is not dismissible never closes', dismissible: false, closesOnVeil: 0 },
  ])('$name', async ({ dismissible, closesOnVeil }) => {
    const { default: PopupShell } = await import('./PopupShell');
    const onClose = vi.fn();
    const { container } = mount(
      <PopupShell dismissible={dismissible} onClose={onClose} ariaLabel="About Vantor" heightPx={258}>
        <p>inside</p>
      </PopupShell>,
    );
    const veil = container.querySelector('[role="dialog"]')!;
    expect(veil.getAttribute('aria-label')).toBe('About Vantor');
    const card = veil.firstElementChild as HTMLElement;
    expect(card.style.height).toBe('258px');

    click(card.querySelector('p')!);
    click(card);
    expect(onClose).not.toHaveBeenCalled();

    click(veil);
    expect(onClose).toHaveBeenCalledTimes(closesOnVeil);

    act(() => void veil.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(closesOnVeil);
  });
});

describe('openExternal', () => {
  it('asks the plug-in to open the address when it is there', async () => {
    const { fake } = await loadBridge();
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const { openExternal } = await import('./openExternal');
    openExternal('https://www.vantor.audio/');
    expect(fake.sentTo('openExternalUrl')).toEqual([{ url: 'https://www.vantor.audio/' }]);
    expect(open).not.toHaveBeenCalled();
  });

  it('opens a new window with no link back without a plug-in', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await loadBridge(null);
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const { openExternal } = await import('./openExternal');
    openExternal('https://www.vantor.audio/');
    expect(open).toHaveBeenCalledWith('https://www.vantor.audio/', '_blank', 'noopener');
  });
});

describe('PromoPanel', () => {
  const BASE_DATA = { __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [] };

  it.each([
    ['the plug-in\'s version', { initialisation: { pluginVersion: '1.2.3' } }, '1.2.3'],
    ['dev without a version', { rawInitialisationData: BASE_DATA }, 'dev'],
    ['dev for an empty version', { rawInitialisationData: { ...BASE_DATA, pluginVersion: [''] } }, 'dev'],
  ])('shows %s', async (_name, options, shown) => {
    await loadBridge(options);
    const { default: PromoPanel } = await import('./PromoPanel');
    const { container } = mount(<PromoPanel onClose={() => {}} />);
    expect(container.querySelector('.promo-version')!.textContent).toBe(shown);
  });

  it('is named "About Vantor", and its link goes to the plug-in and keeps the panel open', async () => {
    const { fake } = await loadBridge();
    const { default: PromoPanel, MAKER_SITE_URL } = await import('./PromoPanel');
    const onClose = vi.fn();
    const { container } = mount(<PromoPanel onClose={onClose} />);
    expect(container.querySelector('[role="dialog"]')!.getAttribute('aria-label')).toBe('About Vantor');
    expect(container.querySelector('img')!.alt).toBe('Vantor');

    const link = container.querySelector('button')!;
    expect(link.textContent).toBe('www.vantor.audio');
    click(link);
    expect(fake.sentTo('openExternalUrl')).toEqual([{ url: MAKER_SITE_URL }]);
    expect(new URL(MAKER_SITE_URL).protocol).toBe('https:');
    expect(onClose).not.toHaveBeenCalled();
  });

  it('offers the oversampling choices after its link, in the tab order, keeping the keyboard from the host', async () => {
    vi.useFakeTimers();
    const { fake, bridge } = await loadBridge({ initialisation: { oversampling: 4, renderOversampling: 0 } });
    onTestFinished(bridge.installHostIntegration());
    const { default: PromoPanel } = await import('./PromoPanel');
    const { OversamplingProvider } = await import('../oversampling');
    const { container } = mount(
      <OversamplingProvider>
        <PromoPanel onClose={() => {}} />
      </OversamplingProvider>,
    );

    const tabStops = [...container.querySelectorAll<HTMLElement>('a[href], button, input, select, textarea, [tabindex]')]
      .filter((el) => el.tabIndex >= 0 && !el.matches(':disabled'))
      .map((el) => (el instanceof HTMLSelectElement ? [el.labels[0]?.textContent, el.value] : [el.textContent]));
    expect(tabStops).toEqual([['www.vantor.audio'], ['Oversampling', '4'], ['Offline rendering', '0']]);

    vi.advanceTimersByTime(0);
    fake.clearSent();
    for (const select of container.querySelectorAll('select')) {
      act(() => select.focus());
      vi.advanceTimersByTime(100);
      // The engine's own select keys: opening, and stepping through the factors.
      for (const key of [' ', 'ArrowDown', 'ArrowUp', 'Enter']) {
        const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
        select.dispatchEvent(event);
        expect(event.defaultPrevented, key).toBe(false);
      }
    }
    expect(fake.sentTo('releaseKeyboardToHost')).toEqual([]);
  });
});

describe('KnobGroupDev', () => {
  it.each([
    [1.5, -2, 'knobGroupNudge: { x: 1.50, y: -2.00 },'],
    [0, 0, 'knobGroupNudge: { x: 0.00, y: 0.00 },'],
    [-0.25, 60, 'knobGroupNudge: { x: -0.25, y: 60.00 },'],
  ])('copies %s, %s as %s', async (x, y, line) => {
    const { nudgeCopyLine } = await import('./KnobGroupDev');
    expect(nudgeCopyLine(x, y)).toBe(line);
  });

  async function mountPanel() {
    const mod = await import('./KnobGroupDev');
    const view = mount(<mod.default />);
    const panel = () => view.container.querySelector<HTMLElement>('.knob-group-dev');
    const rootVar = (name: string) => document.documentElement.style.getPropertyValue(name);
    const key = (target: EventTarget, init: KeyboardEventInit) =>
      act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init })));
    return { ...mod, view, panel, rootVar, key };
  }

  function slide(input: HTMLInputElement, value: number) {
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    act(() => {
      setValue.call(input, String(value));
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }

  it('toggles on Shift+G and on the window event, but not from a text field', async () => {
    const { panel, key, KNOB_GROUP_TOGGLE_EVENT } = await mountPanel();
    expect(panel()).toBeNull();

    key(document.body, { key: 'G', shiftKey: true });
    expect(panel()).not.toBeNull();
    key(document.body, { key: 'g', shiftKey: true });
    expect(panel()).toBeNull();
    key(document.body, { key: 'g' });
    expect(panel()).toBeNull();

    const field = document.createElement('textarea');
    document.body.appendChild(field);
    key(field, { key: 'G', shiftKey: true });
    expect(panel()).toBeNull();

    act(() => void window.dispatchEvent(new Event(KNOB_GROUP_TOGGLE_EVENT)));
    expect(panel()!.textContent).toContain('KNOB GROUP (Shift+click title)');
    click(panel()!.querySelector('button[aria-label="Close"]')!);
    expect(panel()).toBeNull();
  });

  it('keeps the shift in the document variables from start-up on, shown or hidden', async () => {
    const { panel, rootVar, key, requestKnobGroupToggle } = await mountPanel();
    expect([rootVar('--kg-x'), rootVar('--kg-y')]).toEqual(['0px', '0px']);

    act(() => requestKnobGroupToggle());
    const [sliderX, sliderY] = panel()!.querySelectorAll('input');
    expect([sliderX.min, sliderX.max, sliderX.step]).toEqual(['-60', '60', '0.25']);
    slide(sliderX, 1.5);
    slide(sliderY, -2.25);
    expect([rootVar('--kg-x'), rootVar('--kg-y')]).toEqual(['1.5px', '-2.25px']);
    const values = () => [...panel()!.querySelectorAll('.knob-group-dev-value')].map((v) => v.textContent);
    expect(values()).toEqual(['1.50px', '-2.25px']);

    // Shift+G on the slider stays on the slider.
    key(sliderX, { key: 'G', shiftKey: true });
    expect(panel()).not.toBeNull();

    act(() => requestKnobGroupToggle());
    expect(rootVar('--kg-x')).toBe('1.5px');
    act(() => requestKnobGroupToggle());
    const valueX = panel()!.querySelector('.knob-group-dev-value')!;
    expect(valueX.getAttribute('title')).toBe('Double-click to reset to the baked value');
    act(() => void valueX.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(values()).toEqual(['0.00px', '-2.25px']);
    expect(rootVar('--kg-x')).toBe('0px');
  });

  describe('copy', () => {
    afterEach(() => {
      delete (navigator as { clipboard?: unknown }).clipboard;
    });

    function stubClipboard(writeText: (text: string) => Promise<void>) {
      Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    }

    it('writes the line and reads "COPIED" for 1200 ms', async () => {
      const writeText = vi.fn(() => Promise.resolve());
      stubClipboard(writeText);
      vi.useFakeTimers();
      const { panel, requestKnobGroupToggle } = await mountPanel();
      act(() => requestKnobGroupToggle());
      const [sliderX, sliderY] = panel()!.querySelectorAll('input');
      slide(sliderX, 1.5);
      slide(sliderY, -2);

      const button = panel()!.querySelector<HTMLButtonElement>('.knob-group-dev-copy')!;
      expect(button.textContent).toBe('COPY VALUES');
      await act(async () => button.click());
      expect(writeText).toHaveBeenCalledWith('knobGroupNudge: { x: 1.50, y: -2.00 },');
      expect(button.textContent).toBe('COPIED');
      act(() => vi.advanceTimersByTime(1199));
      expect(button.textContent).toBe('COPIED');
      act(() => vi.advanceTimersByTime(1));
      expect(button.textContent).toBe('COPY VALUES');
    });

    it.each([
      ['a refused write', () => stubClipboard(() => Promise.reject(new Error('denied')))],
      ['no clipboard', () => {}],
    ])('changes nothing on %s', async (_name, arrange) => {
      arrange();
      const { panel, requestKnobGroupToggle } = await mountPanel();
      act(() => requestKnobGroupToggle());
      const button = panel()!.querySelector<HTMLButtonElement>('.knob-group-dev-copy')!;
      await act(async () => button.click());
      expect(button.textContent).toBe('COPY VALUES');
    });
  });
});

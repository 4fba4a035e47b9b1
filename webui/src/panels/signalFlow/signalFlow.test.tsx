import { describe, expect, it, vi } from 'vitest';
import { act, mount } from '../../bridge/testing/render';
import { loadBridge, pointer } from '../../bridge/testing/loadBridge';
import {
  CHAR_ORDER_TABLE,
  chainFromIndex,
  charOrderIndexOf,
  dragCentre,
  moveStage,
  SLOT_CENTRES,
  targetPosition,
  type Stage,
} from './signalFlowModel';

describe('order table', () => {
  it('maps every row to its index and back, and anything else to 0', () => {
    CHAR_ORDER_TABLE.forEach((row, i) => {
      expect(charOrderIndexOf(row)).toBe(i);
      expect(chainFromIndex(i)).toEqual(row);
    });
    expect(charOrderIndexOf(['drive', 'drive', 'derez'] as Stage[])).toBe(0);
    expect([chainFromIndex(-3), chainFromIndex(9), chainFromIndex(NaN)]).toEqual([
      CHAR_ORDER_TABLE[0],
      CHAR_ORDER_TABLE[5],
      CHAR_ORDER_TABLE[0],
    ]);
    const copy = chainFromIndex(2);
    copy[0] = 'derez';
    expect(CHAR_ORDER_TABLE[2][0]).toBe('lumor');
  });

  it('moves a stage to a new position', () => {
    expect(moveStage(['drive', 'lumor', 'derez'], 1, 0)).toEqual(['lumor', 'drive', 'derez']);
    expect(moveStage(['drive', 'lumor', 'derez'], 0, 2)).toEqual(['lumor', 'derez', 'drive']);
  });
});

describe('drag rule', () => {
  const [c0, c1, c2] = SLOT_CENTRES;
  const mid01 = (c0 + c1) / 2;
  const mid12 = (c1 + c2) / 2;

  it('keeps the slot centres and the travel limit', () => {
    expect(SLOT_CENTRES).toEqual([134, 188, 242]);
    expect([dragCentre(0, -100), dragCentre(2, 100), dragCentre(1, 5)]).toEqual([122, 254, 193]);
  });

  it.each([
    // pointer centre, position now, expected position
    [mid01 - 7, 1, 1], // exactly 7 past the midpoint: no swap yet
    [mid01 - 7.01, 1, 0],
    [mid12 + 7, 1, 1],
    [mid12 + 7.01, 1, 2],
    [mid01 + 6, 0, 0],
    [mid01 + 7.5, 0, 1],
    [mid12 + 7.5, 0, 2], // a fast drag passes two midpoints at once
    [c0 - 12, 2, 0],
    [c2, 2, 2],
  ])('a word centred at %s from position %s goes to %s', (p, u, m) => expect(targetPosition(p, u)).toBe(m));
});

async function mountPanel() {
  const { fake, bridge } = await loadBridge();
  const { default: SignalFlowPanel } = await import('./SignalFlowPanel');
  act(() => fake.flush());
  fake.clearSent();
  const onClose = vi.fn();
  const view = mount(<SignalFlowPanel onClose={onClose} />);
  const word = (stage: Stage) => view.container.querySelector(`[data-stage="${stage}"]`) as HTMLElement;
  const order = () =>
    (['drive', 'lumor', 'derez'] as Stage[]).sort((a, b) => Number(word(a).dataset.slot) - Number(word(b).dataset.slot));
  const drag = (stage: Stage, dxs: number[], release = true) => {
    const x0 = 500;
    act(() => void word(stage).dispatchEvent(pointer('pointerdown', { button: 0, buttons: 1, clientX: x0 })));
    for (const dx of dxs) act(() => void word(stage).dispatchEvent(pointer('pointermove', { buttons: 1, clientX: x0 + dx })));
    if (release) act(() => void word(stage).dispatchEvent(pointer('pointerup', { button: 0, buttons: 0, clientX: x0 + dxs.at(-1)! })));
  };
  const sentValues = () => fake.sliderMessages('char_order');
  return { fake, bridge, view, word, order, drag, sentValues, onClose };
}

describe('SignalFlowPanel', () => {
  it('commits a drop as one gesture after the settle, and shows the confirmed order', async () => {
    vi.useFakeTimers();
    const { fake, order, drag, sentValues, word } = await mountPanel();
    expect(order()).toEqual(['drive', 'lumor', 'derez']);
    expect(word('lumor').getAttribute('aria-label')).toBe('LUMOR — slot 2 of 3, drag to reorder');

    drag('lumor', [-10, -30, -48]);
    expect(order()).toEqual(['lumor', 'drive', 'derez']); // the preview
    expect(sentValues()).toEqual([]);
    act(() => void vi.advanceTimersByTime(259));
    expect(sentValues()).toEqual([]);
    act(() => void vi.advanceTimersByTime(1));
    expect(sentValues()).toEqual([{ eventType: 'sliderDragStarted' }, { eventType: 'valueChanged', value: 2 }, { eventType: 'sliderDragEnded' }]);
    expect(fake.gestures).toEqual([
      { id: 'char_order', type: 'begin' },
      { id: 'char_order', type: 'end' },
    ]);
    expect(order()).toEqual(['lumor', 'drive', 'derez']); // pending
    act(() => void fake.flush()); // the plug-in's report confirms it
    act(() => void vi.advanceTimersByTime(5000));
    expect(order()).toEqual(['lumor', 'drive', 'derez']);
    expect(fake.parameterValue('char_order')).toBe(2);
  });

  it('changes nothing for a press below the threshold or a drop on the word\'s own slot', async () => {
    vi.useFakeTimers();
    const { order, drag, sentValues } = await mountPanel();
    drag('drive', [3, -3.9]);
    act(() => void vi.advanceTimersByTime(1000));
    drag('derez', [-20, 0]);
    act(() => void vi.advanceTimersByTime(1000));
    expect(sentValues()).toEqual([]);
    expect(order()).toEqual(['drive', 'lumor', 'derez']);
  });

  it('ignores a press while a dropped word settles', async () => {
    vi.useFakeTimers();
    const { order, drag, sentValues } = await mountPanel();
    drag('lumor', [-60]);
    act(() => void vi.advanceTimersByTime(100));
    drag('derez', [-120]);
    act(() => void vi.advanceTimersByTime(1000));
    expect(sentValues().filter((m) => m.eventType === 'valueChanged')).toEqual([{ eventType: 'valueChanged', value: 2 }]);
    expect(order()).toEqual(['lumor', 'drive', 'derez']);
  });

  it('falls back to the parameter\'s order when the plug-in doesn\'t confirm within 1500 ms', async () => {
    vi.useFakeTimers();
    const { fake, order, drag } = await mountPanel();
    fake.visible = false; // the plug-in's report never reaches the page
    drag('lumor', [-60]);
    act(() => void vi.advanceTimersByTime(260));
    act(() => void fake.flush());
    act(() => void vi.advanceTimersByTime(1499));
    expect(order()).toEqual(['lumor', 'drive', 'derez']);
    act(() => void vi.advanceTimersByTime(1));
    expect(order()).toEqual(['drive', 'lumor', 'derez']);
  });

  it('closes on a press outside its box only', async () => {
    const { view, word, onClose } = await mountPanel();
    act(() => void word('drive').dispatchEvent(pointer('pointerdown', { button: 0 })));
    act(() => void word('drive').dispatchEvent(pointer('pointerup', { button: 0 })));
    expect(onClose).not.toHaveBeenCalled();
    const outside = document.createElement('div');
    document.body.appendChild(outside);
    act(() => void outside.dispatchEvent(pointer('pointerdown', { button: 0 })));
    expect(onClose).toHaveBeenCalledTimes(1);
    view.unmount();
  });
});

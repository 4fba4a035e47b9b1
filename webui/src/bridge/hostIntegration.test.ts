import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeJuce } from './testing/fakeJuce';
import { loadBridge, pointer } from './testing/loadBridge';

let fake: FakeJuce;
let bridge: Awaited<ReturnType<typeof loadBridge>>['bridge'];
let uninstall: () => void;

const releases = () => fake.sentTo('releaseKeyboardToHost');

function element<K extends keyof HTMLElementTagNameMap>(tag: K, attrs: Record<string, string> = {}) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  document.body.appendChild(el);
  return el;
}

beforeEach(async () => {
  vi.useFakeTimers();
  ({ fake, bridge } = await loadBridge());
  uninstall = bridge.installHostIntegration();
  vi.advanceTimersByTime(0);
  fake.clearSent();
});

afterEach(() => uninstall());

describe('keyboard hand-back', () => {
  it('asks once on the next turn after start', async () => {
    uninstall();
    uninstall = bridge.installHostIntegration();
    expect(releases()).toEqual([]);
    vi.advanceTimersByTime(0);
    expect(releases()).toEqual([{}]);
  });

  it('asks 60 ms after a pointer release, not before', () => {
    const knob = element('div');
    knob.dispatchEvent(pointer('pointerdown'));
    knob.dispatchEvent(pointer('pointerup'));
    vi.advanceTimersByTime(bridge.RELEASE_DELAY_MS - 1);
    expect(releases()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(releases()).toEqual([{}]);
  });

  it('holds back while a pointer is down again when the delay runs out', () => {
    const knob = element('div');
    knob.dispatchEvent(pointer('pointerup'));
    knob.dispatchEvent(pointer('pointerdown'));
    vi.advanceTimersByTime(100);
    expect(releases()).toEqual([]);
    knob.dispatchEvent(pointer('pointercancel'));
    knob.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
    vi.advanceTimersByTime(0);
    expect(releases()).toHaveLength(1);
  });

  it('holds back while a text field has focus, and asks on the next turn after it loses focus', () => {
    const field = element('input', { type: 'number' });
    field.focus();
    field.dispatchEvent(pointer('pointerup'));
    vi.advanceTimersByTime(100);
    expect(releases()).toEqual([]);

    field.blur();
    expect(releases()).toEqual([]);
    vi.advanceTimersByTime(0);
    expect(releases()).toEqual([{}]);
  });

  it.each<[string, () => Element | null, boolean]>([
    ['textarea', () => element('textarea'), true],
    ['select', () => element('select'), true],
    ['input without a type', () => element('input'), true],
    ['input with an unknown type', () => element('input', { type: 'bogus' }), true],
    ...['text', 'search', 'email', 'tel', 'url', 'password', 'number'].map(
      (type): [string, () => Element, boolean] => [`input type ${type}`, () => element('input', { type }), true],
    ),
    ['input type range', () => element('input', { type: 'range' }), false],
    ['input type checkbox', () => element('input', { type: 'checkbox' }), false],
    ['button', () => element('button'), false],
    ['editable element', () => element('div', { contenteditable: 'true' }), true],
    ['child of an editable element', () => element('div', { contenteditable: '' }).appendChild(document.createElement('span')), true],
    ['element switched back off', () => element('div', { contenteditable: 'false' }), false],
    ['nothing focused', () => null, false],
  ])('%s takes text: %s', (_name, make, expected) => {
    expect(bridge.takesText(make())).toBe(expected);
  });
});

describe('keys, wheel and menus', () => {
  function keydown(target: EventTarget, init: KeyboardEventInit) {
    const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e;
  }

  it('Space blurs a focused button and cancels its default action', () => {
    const button = element('button');
    const pressed = vi.fn();
    button.addEventListener('keydown', pressed);
    button.focus();
    for (const key of [' ', 'Spacebar']) {
      button.focus();
      expect(keydown(button, { key }).defaultPrevented).toBe(true);
      expect(document.activeElement).toBe(document.body);
    }
    expect(pressed).toHaveBeenCalledTimes(2);
  });

  it('Space with nothing focused is cancelled; in a text field it types', () => {
    expect(keydown(document.body, { key: ' ' }).defaultPrevented).toBe(true);
    const field = element('input', { type: 'text' });
    field.focus();
    expect(keydown(field, { key: ' ' }).defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(field);
  });

  it.each([
    ...['+', '-', '=', '0'].flatMap((key) => [
      [key, { ctrlKey: true }, true],
      [key, { metaKey: true }, true],
      [key, {}, false],
    ]),
    ['1', { ctrlKey: true }, false],
    ['a', { metaKey: true }, false],
  ] as Array<[string, KeyboardEventInit, boolean]>)('zoom key %s %o cancelled: %s', (key, mods, expected) => {
    expect(keydown(document.body, { key, ...mods }).defaultPrevented).toBe(expected);
  });

  it('cancels Control-wheel (pinch) but not a plain wheel', () => {
    const wheel = (ctrlKey: boolean) => {
      const e = new WheelEvent('wheel', { bubbles: true, cancelable: true, ctrlKey, deltaY: -10 });
      element('div').dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(wheel(true)).toBe(true);
    expect(wheel(false)).toBe(false);
  });

  it('cancels the context menu everywhere', () => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    element('span').dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
  });

  it('stops all of it once uninstalled', () => {
    uninstall();
    expect(keydown(document.body, { key: '+', ctrlKey: true }).defaultPrevented).toBe(false);
    element('div').dispatchEvent(pointer('pointerup'));
    vi.advanceTimersByTime(100);
    expect(releases()).toEqual([]);
    uninstall = () => {};
  });
});

describe('arm click', () => {
  it.each([
    [{ ctrlKey: true, metaKey: true }, [{ x: 120.5, y: 48 }]],
    [{ ctrlKey: true }, []],
    [{ metaKey: true }, []],
    [{ ctrlKey: true, metaKey: true, shiftKey: true }, [{ x: 120.5, y: 48 }]],
  ])('%o sends %j, and the control still gets the click', (mods, expected) => {
    const knob = element('div');
    const own = vi.fn();
    knob.addEventListener('pointerdown', own);
    knob.dispatchEvent(pointer('pointerdown', { clientX: 120.5, clientY: 48, ...mods }));
    expect(fake.sentTo('proToolsArmClick')).toEqual(expected);
    expect(own).toHaveBeenCalledTimes(1);
  });
});

import { beforeAll, describe, expect, it, vi } from 'vitest';
import { loadBridge } from './testing/loadBridge';

let detectNativeBridge: typeof import('./presence').detectNativeBridge;
beforeAll(async () => {
  ({ detectNativeBridge } = (await loadBridge()).bridge);
});

/** A function whose source text is exactly `length` characters long. */
function fnOfSourceLength(length: number): () => void {
  const head = 'function(){';
  const fn = (0, eval)(`(${head}${' '.repeat(length - head.length - 1)}})`);
  expect(Function.prototype.toString.call(fn)).toHaveLength(length);
  return fn;
}

describe('native bridge presence', () => {
  it.each([
    ['no window', undefined, false],
    ['no __JUCE__', {}, false],
    ['postMessage missing', { __JUCE__: {} }, false],
    ['postMessage not a function', { __JUCE__: { postMessage: 'x'.repeat(100) } }, false],
    ["JUCE's placeholder", { __JUCE__: { postMessage: function () {} } }, false],
    ['source of exactly 30 characters', { __JUCE__: { postMessage: fnOfSourceLength(30) } }, false],
    ['source of 31 characters', { __JUCE__: { postMessage: fnOfSourceLength(31) } }, true],
    [
      'the function the web view injects',
      { __JUCE__: { postMessage: function (object: unknown) { (window as any).webkit.messageHandlers.__JUCE__.postMessage(object); } } },
      true,
    ],
  ])('%s', (_name, win, expected) => {
    expect(detectNativeBridge(win as never)).toBe(expected);
  });

  it('is false in an ordinary browser: the library installs its placeholder and the page sees through it', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { bridge } = await loadBridge(null);
    expect(bridge.isNativeBridgeAvailable).toBe(false);
    expect(typeof window.__JUCE__?.postMessage).toBe('function');
    expect(warn).toHaveBeenCalled();
  });

  it('is true with the plug-in present', async () => {
    const { bridge } = await loadBridge();
    expect(bridge.isNativeBridgeAvailable).toBe(true);
  });
});

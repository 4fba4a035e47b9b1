import { vi } from 'vitest';
import { installFakeJuce, type FakeJuce, type FakeJuceOptions } from './fakeJuce';

type Bridge = typeof import('../index');

/**
 * Loads the bridge layer (and JUCE's library under it) afresh, as a page load would: with the
 * fake plug-in installed first, or with no bridge at all when `fakeOptions` is null.
 */
export async function loadBridge(fakeOptions?: FakeJuceOptions): Promise<{ fake: FakeJuce; bridge: Bridge }>;
export async function loadBridge(fakeOptions: null): Promise<{ fake: undefined; bridge: Bridge }>;
export async function loadBridge(fakeOptions?: FakeJuceOptions | null) {
  vi.resetModules();
  delete window.__JUCE__;
  const fake = fakeOptions === null ? undefined : installFakeJuce(fakeOptions);
  const bridge = await import('../index');
  return { fake, bridge };
}

/** A pointer event as far as the page's listeners care (jsdom has no PointerEvent). */
export function pointer(type: string, init: MouseEventInit = {}): MouseEvent {
  return new MouseEvent(type, { bubbles: true, cancelable: true, composed: true, ...init });
}

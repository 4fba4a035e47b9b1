import { afterEach, vi } from 'vitest';

// Test files share one worker (a fresh jsdom per file costs seconds), so each test leaves the
// window as it found it: no stray elements, no bridge, real timers. Don't spy on the window's
// own event methods: the restored copy outlives the file and points at a stale window.
afterEach(() => {
  document.body.replaceChildren();
  delete window.__JUCE__;
  vi.useRealTimers();
});

import { act, type ReactNode } from 'react';
import { afterEach } from 'vitest';
import { createRoot, type Root } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Mounts a tree into a fresh container; returns it with rerender/unmount run inside act(). */
export function render(ui: ReactNode) {
  const container = document.createElement('div');
  document.body.appendChild(container);
  let root: Root;
  act(() => {
    root = createRoot(container);
    root.render(ui);
  });
  return {
    container,
    rerender: (next: ReactNode) => act(() => root.render(next)),
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

const mounted = new Set<() => void>();

/**
 * render(), and unmounted after the test if the test leaves it mounted: a view left behind keeps
 * its document listeners and animation frames, which would answer the next test's events.
 * Its unmount may be called any number of times.
 */
export function mount(ui: ReactNode) {
  const view = render(ui);
  let mountedNow = true;
  const unmount = () => {
    if (!mountedNow) return;
    mountedNow = false;
    mounted.delete(unmount);
    view.unmount();
  };
  mounted.add(unmount);
  return { ...view, unmount };
}

afterEach(() => {
  for (const unmount of [...mounted].reverse()) unmount();
});

/** Runs a hook in a component and keeps its latest result and render count. */
export function renderHook<T>(useHook: () => T) {
  const result = { current: undefined as T, renders: 0 };
  function Probe() {
    result.current = useHook();
    result.renders++;
    return null;
  }
  const view = render(<Probe />);
  return { result, ...view };
}

export { act };

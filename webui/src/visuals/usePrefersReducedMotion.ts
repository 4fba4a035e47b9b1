import { useEffect, useState } from 'react';

/** True when the desktop asks for less animation (GNOME's "Reduce animation", GTK's gtk-enable-animations). */
export const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';

/** The query's list, or null where the page has no matchMedia (test DOMs). */
function reducedMotionList(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia(REDUCED_MOTION_QUERY) : null;
}

/** Whether the desktop asks for reduced motion, following the setting while the view exists. */
export function usePrefersReducedMotion(): boolean {
  const [reduced, setReduced] = useState(() => reducedMotionList()?.matches ?? false);

  useEffect(() => {
    const list = reducedMotionList();
    if (!list) return;
    const update = () => setReduced(list.matches);
    // The setting may have changed between the first render and now.
    update();
    list.addEventListener('change', update);
    return () => list.removeEventListener('change', update);
  }, []);

  return reduced;
}

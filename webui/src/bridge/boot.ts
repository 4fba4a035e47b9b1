import { emitToBackend, getInitialisationData } from './backend';
import { installControlParameterIndexUpdater } from './controlParameterIndex';
import { installHostIntegration } from './hostIntegration';

export const VIEW_NAME = 'THE LUMOR';

/** Console line prefixed with the view's name, the page's only diagnostic channel. */
export function logLine(message: string, ...details: unknown[]): void {
  console.log(`[${VIEW_NAME}] ${message}`, ...details);
}

/**
 * Start-up once the bridge library has loaded (importing this module loads it): announce,
 * install the page-wide listeners, then render. Returns what removes the listeners again.
 */
export function startPage(render: () => void): () => void {
  logLine('boot', {
    mode: import.meta.env.MODE,
    dev: import.meta.env.DEV,
    userAgent: typeof navigator === 'undefined' ? '' : navigator.userAgent,
  });
  const uninstallHost = installHostIntegration();
  const uninstallUpdater = installControlParameterIndexUpdater();
  render();
  return () => {
    uninstallHost();
    uninstallUpdater();
  };
}

let dprReported = false;

/** The one display-scale report per page, sent when the root view has mounted. */
export function reportDisplayScale(): void {
  if (dprReported) return;
  dprReported = true;
  const systemDpr = getInitialisationData<number>('systemDpr');
  emitToBackend(
    'logDpr',
    JSON.stringify({
      dpr: window.devicePixelRatio,
      screenW: window.screen?.width,
      screenH: window.screen?.height,
      innerW: window.innerWidth,
      innerH: window.innerHeight,
      systemDpr: typeof systemDpr === 'number' ? systemDpr : undefined,
    }),
  );
}

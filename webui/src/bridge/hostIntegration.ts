import { emitToBackend } from './backend';

/** Delay after a pointer release before the keyboard goes back to the host. */
export const RELEASE_DELAY_MS = 60;

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'email', 'tel', 'url', 'password', 'number']);
const ZOOM_KEYS = new Set(['+', '-', '=', '0']);

function isEditable(el: HTMLElement): boolean {
  if (typeof el.isContentEditable === 'boolean') return el.isContentEditable;
  // Engines without isContentEditable: the nearest explicit contenteditable decides.
  const owner = el.closest('[contenteditable]');
  return owner !== null && owner.getAttribute('contenteditable')?.toLowerCase() !== 'false';
}

/** True for elements that type text, where the keyboard must stay with the page. */
export function takesText(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  // A missing or unknown type reads back as "text", which is how the engine treats it too.
  if (tag === 'INPUT') return TEXT_INPUT_TYPES.has((el as HTMLInputElement).type);
  return isEditable(el as HTMLElement);
}

/** Asks the plug-in to give keyboard focus back to the host's window. */
export function releaseKeyboardToHost(): void {
  emitToBackend('releaseKeyboardToHost', {});
}

/**
 * Page-wide behaviours that exist for the host's sake: keyboard hand-back, Space never acting
 * on a focused control, no engine zoom or context menu, and the arm click. Returns the
 * uninstaller.
 */
export function installHostIntegration(win: Window = window): () => void {
  const doc = win.document;
  let pointerDown = false;
  const timers = new Set<ReturnType<typeof setTimeout>>();

  const releaseIfIdle = () => {
    if (!pointerDown && !takesText(doc.activeElement)) releaseKeyboardToHost();
  };
  const releaseLater = (delay: number) => {
    const t = setTimeout(() => {
      timers.delete(t);
      releaseIfIdle();
    }, delay);
    timers.add(t);
  };

  const onPointerDown = (e: PointerEvent) => {
    pointerDown = true;
    // Pro Tools arms a control's automation with Control+Command+click, which never reaches
    // the host through the web view; the plug-in replays the click on its native window.
    if (e.ctrlKey && e.metaKey) emitToBackend('proToolsArmClick', { x: e.clientX, y: e.clientY });
  };
  const onPointerUp = () => {
    pointerDown = false;
    releaseLater(RELEASE_DELAY_MS);
  };
  const onPointerCancel = () => {
    pointerDown = false;
  };
  const onFocusOut = () => releaseLater(0);

  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.key === ' ' || e.key === 'Spacebar') && !takesText(doc.activeElement)) {
      const focused = doc.activeElement;
      if (focused && focused !== doc.body) (focused as HTMLElement).blur?.();
      e.preventDefault();
      return;
    }
    if ((e.ctrlKey || e.metaKey) && ZOOM_KEYS.has(e.key)) e.preventDefault();
  };
  const onWheel = (e: WheelEvent) => {
    if (e.ctrlKey) e.preventDefault();
  };
  const onContextMenu = (e: Event) => e.preventDefault();

  const capture = { capture: true } as const;
  const wheelOptions = { passive: false, capture: true } as const;
  win.addEventListener('pointerdown', onPointerDown, capture);
  win.addEventListener('pointerup', onPointerUp, capture);
  win.addEventListener('pointercancel', onPointerCancel, capture);
  win.addEventListener('focusout', onFocusOut, capture);
  win.addEventListener('keydown', onKeyDown, capture);
  win.addEventListener('wheel', onWheel, wheelOptions);
  win.addEventListener('contextmenu', onContextMenu);

  releaseLater(0);

  return () => {
    win.removeEventListener('pointerdown', onPointerDown, capture);
    win.removeEventListener('pointerup', onPointerUp, capture);
    win.removeEventListener('pointercancel', onPointerCancel, capture);
    win.removeEventListener('focusout', onFocusOut, capture);
    win.removeEventListener('keydown', onKeyDown, capture);
    win.removeEventListener('wheel', onWheel, wheelOptions);
    win.removeEventListener('contextmenu', onContextMenu);
    timers.forEach(clearTimeout);
    timers.clear();
  };
}

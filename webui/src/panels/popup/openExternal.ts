import { emitToBackend, isNativeBridgeAvailable } from '../../bridge';

/**
 * Opens an address in the user's browser: inside the plug-in the editor does it (a web view
 * would open it in itself); in a plain browser a new window with no link back to the page.
 */
export function openExternal(url: string): void {
  if (isNativeBridgeAvailable) emitToBackend('openExternalUrl', { url });
  else window.open(url, '_blank', 'noopener');
}

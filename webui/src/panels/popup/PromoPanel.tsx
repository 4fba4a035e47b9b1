import { getInitialisationData } from '../../bridge';
import vantorLogo from '../../../assets/vantor-logo.svg';
import { OversamplingChoices } from '../oversampling';
import PopupShell from './PopupShell';
import { openExternal } from './openExternal';
import './popup.css';

export const MAKER_SITE_URL =
  'https://www.vantor.audio/?utm_source=ondeval-mini&utm_medium=plugin&utm_content=about_panel';
const MAKER_SITE_SHOWN = 'www.vantor.audio';
const ABOUT_CARD_HEIGHT_PX = 404;

function pluginVersion(): string {
  const version = getInitialisationData('pluginVersion');
  return typeof version === 'string' && version.trim() !== '' ? version : 'dev';
}

/**
 * The about panel: the maker, a link to its site, the oversampling choices (kept off the main
 * face, as they are set once per project) and the plug-in's version.
 */
export default function PromoPanel({ onClose }: { onClose(): void }) {
  return (
    <PopupShell dismissible onClose={onClose} ariaLabel="About Vantor" heightPx={ABOUT_CARD_HEIGHT_PX}>
      <img className="promo-logo" src={vantorLogo} alt="Vantor" draggable={false} />
      <p className="promo-sub" style={{ marginTop: 32 }}>
        Enjoying the Lumor?
      </p>
      <p className="promo-sub" style={{ marginTop: 12 }}>
        Check out the full version of ONDEVAL and more at
      </p>
      {/* Stays open after the click: the plug-in hands the address to the system browser. */}
      <button type="button" className="promo-link" style={{ marginTop: 10 }} onClick={() => openExternal(MAKER_SITE_URL)}>
        {MAKER_SITE_SHOWN}
      </button>
      <OversamplingChoices />
      <div className="promo-version">{pluginVersion()}</div>
    </PopupShell>
  );
}

import type { ReactNode } from 'react';
import './popup.css';

export interface PopupShellProps {
  dismissible: boolean;
  onClose(): void;
  ariaLabel: string;
  heightPx: number;
  children?: ReactNode;
}

/** A modal card over a veil that covers the whole canvas; only a click on the veil closes it. */
export default function PopupShell({ dismissible, onClose, ariaLabel, heightPx, children }: PopupShellProps) {
  return (
    <div
      className="popup-veil"
      role="dialog"
      aria-modal="true"
      aria-label={ariaLabel}
      onClick={(event) => {
        if (dismissible && event.target === event.currentTarget) onClose();
      }}
    >
      <div className="popup-card" style={{ height: heightPx }} onClick={(event) => event.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}

export { default as PopupShell, type PopupShellProps } from './PopupShell';
export { default as PromoPanel, MAKER_SITE_URL } from './PromoPanel';
export { default as KnobGroupDev, KNOB_GROUP_TOGGLE_EVENT, requestKnobGroupToggle, nudgeCopyLine } from './KnobGroupDev';
export { openExternal } from './openExternal';

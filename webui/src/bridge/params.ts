/** The parameters that have a control on this page. */
export const BOUND_PARAM_IDS = ['lumor', 'drive', 'derez', 'char_order'] as const;
export type BoundParamId = (typeof BOUND_PARAM_IDS)[number];

/** Plug-in defaults in each parameter's own units; the target of a reset. */
export const PARAM_DEFAULTS_SCALED: Readonly<Record<string, number>> = {
  lumor: 0.701,
  drive: 0.2,
  derez: 0,
  char_order: 0,
};

/** Design canvas of the page, in design pixels. */
export const DESIGN_W = 376;
export const DESIGN_H = 442;

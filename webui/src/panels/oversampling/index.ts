export {
  OversamplingProvider,
  useOversampling,
  PLAYING_FACTORS,
  RENDER_FACTORS,
  SAME_AS_PLAYING,
  DEFAULT_OVERSAMPLING,
  type Oversampling,
  type OversamplingFactors,
} from './OversamplingProvider';
export { default as OversamplingChoices } from './OversamplingChoices';

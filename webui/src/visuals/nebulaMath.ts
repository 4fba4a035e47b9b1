// Script-side state and arithmetic of the nebula: everything the drawing loop computes
// before it hands uniforms to the shaders. Runs every drawn frame, so nothing here allocates.
import type { Meters } from '../bridge';
import type { GraphicsSettings } from './graphics';

export const NUM_BANDS = 12;
export const DYE_W = 320;
export const DYE_H = 240;
/** Dye is stored halved so that 10-bit channels hold dye up to 2... */
export const DYE_WRITE_SCALE = 0.5;
/** ...and doubled again on read. */
export const DYE_READ_SCALE = 2;

export const BASE_FRAME_MS = 1000 / 60;
export const THROTTLED_FRAME_MS = 1000 / 30;
export const THROTTLE_EPSILON_MS = 1;
export const MIN_FRAME_SCALE = 0.25;
export const MAX_FRAME_SCALE = 3;

/** A bass rise per reference frame that counts as an onset. */
export const ONSET_THRESHOLD = 0.08;
const VORTEX_HIT_AMP = 0.6;
const VORTEX_DECAY = 0.94;

// Follower rates per reference frame: [rising, falling].
export const BAND_RATES = [0.18, 0.06] as const;
export const BASS_RATES = [0.08, 0.04] as const;
export const HIGH_RATES = [0.1, 0.04] as const;
export const DEREZ_RATE = 0.2;

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

/** Derez's normalised value as the glow takes it: within 0..1, and 0 when it is not a number. */
const derezLevel = (normalised: number) => (Number.isFinite(normalised) ? clamp(normalised, 0, 1) : 0);

/** Log-compresses a linear level into 0..1: 0.1 gives 0.15, 1 gives 0.52, 9.9 and up give 1. */
export function compressMeter(x: number): number {
  // Written as !(x > 0) so that NaN also reads as silence rather than poisoning the dye.
  if (!(x > 0)) return 0;
  return clamp(Math.log10(10 * x + 1) / 2, 0, 1);
}

/** Fraction of the way a follower with per-reference-frame rate a moves in a frame of scale k. */
export function smoothCoeff(a: number, k: number): number {
  return 1 - Math.pow(1 - a, k);
}

/** One follower step toward target, with separate rising and falling rates. */
export function follow(current: number, target: number, rise: number, fall: number, k: number): number {
  return current + (target - current) * smoothCoeff(target > current ? rise : fall, k);
}

/**
 * Band levels from a payload: the mean of equal slices of the spectrum when it has at least
 * NUM_BANDS values, else the compressed bass, mid and high levels, four bands each.
 */
export function readBands(meters: Meters, out: Float32Array): Float32Array {
  const spectrum = meters.spectrum;
  const length = Array.isArray(spectrum) ? spectrum.length : 0;
  if (spectrum && length >= NUM_BANDS) {
    for (let b = 0; b < NUM_BANDS; ++b) {
      const from = Math.floor((b * length) / NUM_BANDS);
      const to = Math.floor(((b + 1) * length) / NUM_BANDS);
      let sum = 0;
      for (let i = from; i < to; ++i) {
        const v = spectrum[i];
        if (Number.isFinite(v)) sum += v;
      }
      out[b] = sum / (to - from);
    }
    return out;
  }
  const bass = compressMeter(meters.bass);
  const mid = compressMeter(meters.mid);
  const high = compressMeter(meters.high);
  for (let b = 0; b < NUM_BANDS; ++b) out[b] = b < 4 ? bass : b < 8 ? mid : high;
  return out;
}

/** Bass rise per reference frame, so a slow display does not see bigger onsets. */
export function bassOnset(compressedBass: number, previousCompressedBass: number, k: number): number {
  return Math.max(0, (compressedBass - previousCompressedBass) / Math.max(1, k));
}

export function isBassHit(compressedBass: number, previousCompressedBass: number, k: number, hitThreshold: number): boolean {
  return bassOnset(compressedBass, previousCompressedBass, k) > ONSET_THRESHOLD && compressedBass > hitThreshold;
}

/**
 * Decides which animation frames are drawn and how much time each stands for.
 * `next` returns the frame scale, or 0 for a frame to skip.
 */
export class FramePacer {
  private previousMs: number | null = null;

  next(nowMs: number, throttle: boolean): number {
    const elapsed = this.previousMs === null ? BASE_FRAME_MS : nowMs - this.previousMs;
    if (throttle && this.previousMs !== null && elapsed + THROTTLE_EPSILON_MS < THROTTLED_FRAME_MS) return 0;
    this.previousMs = nowMs;
    return clamp(elapsed / BASE_FRAME_MS, MIN_FRAME_SCALE, MAX_FRAME_SCALE);
  }

  /** After a pause the next frame counts as one reference frame, with no catch-up. */
  forget(): void {
    this.previousMs = null;
  }
}

/** The simulation's script-side state; the dye itself lives in textures. */
export class NebulaState {
  readonly rawBands = new Float32Array(NUM_BANDS);
  /** Band followers, handed to the update shader as they are. */
  readonly bands = new Float32Array(NUM_BANDS);
  bass = 0;
  high = 0;
  derez = 0;
  vortexX = 0.5;
  vortexY = 0.5;
  vortexAmp = 0;
  previousCompressedBass = 0;

  /**
   * Moves every follower and the vortex by one drawn frame of scale k. `derezTarget` is the
   * Derez parameter's normalised value; `random` gives uniform numbers in [0, 1).
   */
  step(meters: Meters, derezTarget: number, k: number, graphics: Readonly<GraphicsSettings>, random: () => number = Math.random): void {
    readBands(meters, this.rawBands);
    for (let b = 0; b < NUM_BANDS; ++b) this.bands[b] = follow(this.bands[b], this.rawBands[b], BAND_RATES[0], BAND_RATES[1], k);

    const bass = compressMeter(meters.bass);
    const high = compressMeter(meters.high);
    this.bass = follow(this.bass, bass, BASS_RATES[0], BASS_RATES[1], k);
    this.high = follow(this.high, high, HIGH_RATES[0], HIGH_RATES[1], k);

    if (isBassHit(bass, this.previousCompressedBass, k, graphics.hitThreshold)) {
      // Kept off the edges so the whole swirl stays in view.
      this.vortexX = 0.15 + 0.7 * random();
      this.vortexY = 0.15 + 0.7 * random();
      this.vortexAmp = VORTEX_HIT_AMP * graphics.hitStrength;
    } else {
      this.vortexAmp *= Math.pow(VORTEX_DECAY, k);
    }
    this.previousCompressedBass = bass;

    this.derez = follow(this.derez, derezLevel(derezTarget), DEREZ_RATE, DEREZ_RATE, k);
  }

  /** Puts the Derez follower at its target at once: a still picture shows Derez as it is. */
  settleDerez(derezTarget: number): void {
    this.derez = derezLevel(derezTarget);
  }
}

/** Device pixel ratio used for the canvas buffer. */
export function bufferPixelRatio(devicePixelRatio: number, dprCap: number): number {
  return Math.min(devicePixelRatio > 0 ? devicePixelRatio : 1, dprCap);
}

/** Dither cell edge in buffer pixels: 2 CSS pixels, never under 2 buffer pixels. */
export function ditherCellSize(pixelRatio: number): number {
  return Math.max(2, Math.round(2 * pixelRatio));
}

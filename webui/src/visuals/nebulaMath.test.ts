import { describe, expect, it } from 'vitest';
import type { Meters } from '../bridge';
import { DEFAULT_GRAPHICS } from './graphics';
import {
  BASE_FRAME_MS,
  bassOnset,
  bufferPixelRatio,
  compressMeter,
  ditherCellSize,
  FramePacer,
  isBassHit,
  NebulaState,
  NUM_BANDS,
  readBands,
  smoothCoeff,
} from './nebulaMath';

const SILENCE: Meters = { inRms: 0, outRms: 0, inL: 0, inR: 0, outL: 0, outR: 0, bass: 0, mid: 0, high: 0 };
const meters = (levels: Partial<Meters>): Meters => ({ ...SILENCE, ...levels });
/** The linear level whose compressed value is c. */
const levelFor = (c: number) => (Math.pow(10, 2 * c) - 1) / 10;

describe('compressMeter', () => {
  it.each([
    [0.1, 0.1505],
    [1, 0.5207],
    [9.9, 1],
    [1e6, 1],
    [Infinity, 1],
    [0, 0],
    [-3, 0],
    [NaN, 0],
  ])('%f gives %f', (x, expected) => {
    expect(compressMeter(x)).toBeCloseTo(expected, 4);
  });

  it('rises monotonically below full scale', () => {
    const xs = [0.001, 0.01, 0.1, 0.5, 1, 3, 9];
    const ys = xs.map(compressMeter);
    ys.slice(1).forEach((y, i) => expect(y).toBeGreaterThan(ys[i]));
  });
});

describe('smoothCoeff', () => {
  it.each([
    [0.18, 1, 0.18],
    [0.5, 2, 0.75],
    [0.2, 0, 0],
    [0.06, 0.25, 1 - Math.pow(0.94, 0.25)],
  ])('rate %f at frame scale %f moves %f of the way', (a, k, expected) => {
    expect(smoothCoeff(a, k)).toBeCloseTo(expected, 12);
  });

  it('makes one frame of scale 2 land where two frames of scale 1 do', () => {
    const oneStep = 1 - smoothCoeff(0.08, 2);
    const twoSteps = (1 - smoothCoeff(0.08, 1)) ** 2;
    expect(oneStep).toBeCloseTo(twoSteps, 12);
  });
});

describe('band mapping', () => {
  const bands = (m: Meters) => Array.from(readBands(m, new Float32Array(NUM_BANDS)));

  it('averages five bins per band from a 60-value spectrum', () => {
    const spectrum = Array.from({ length: 60 }, (_, i) => i);
    // Band b covers bins 5b..5b+4, whose mean is 5b + 2.
    expect(bands(meters({ spectrum, bass: 5 }))).toEqual(Array.from({ length: 12 }, (_, b) => 5 * b + 2));
  });

  it('splits a length that does not divide evenly by floor boundaries', () => {
    const spectrum = Array.from({ length: 13 }, (_, i) => i);
    const result = bands(meters({ spectrum }));
    expect(result.slice(0, 11)).toEqual(Array.from({ length: 11 }, (_, b) => b));
    expect(result[11]).toBe(11.5); // bins 11 and 12
  });

  it.each([
    ['absent', undefined],
    ['shorter than the band count', Array(11).fill(0.9)],
  ])('falls back to the compressed band levels when the spectrum is %s', (_, spectrum) => {
    const m = meters({ bass: 1, mid: 0.1, high: 9.9, spectrum });
    const [bass, mid, high] = [compressMeter(1), compressMeter(0.1), 1];
    expect(bands(m)).toEqual([bass, bass, bass, bass, mid, mid, mid, mid, high, high, high, high].map(Math.fround));
  });

  it('gives 0 everywhere before the first levels arrive', () => {
    expect(bands(SILENCE)).toEqual(Array(12).fill(0));
  });
});

describe('bass hit', () => {
  it.each([
    { from: 0.2, to: 0.5, k: 1, hit: true },
    { from: 0.2, to: 0.3, k: 1, hit: false }, // onset 0.1, but under the level threshold
    { from: 0.4, to: 0.55, k: 2, hit: false }, // onset only 0.075 per reference frame
    { from: 0.4, to: 0.55, k: 1, hit: true },
    { from: 0.4, to: 0.55, k: 0.5, hit: true }, // short frames are not scaled up
    { from: 0.6, to: 0.4, k: 1, hit: false },
  ])('$from → $to at frame scale $k: hit $hit', ({ from, to, k, hit }) => {
    expect(isBassHit(to, from, k, DEFAULT_GRAPHICS.hitThreshold)).toBe(hit);
  });

  it('never reports a negative onset', () => {
    expect(bassOnset(0.1, 0.9, 1)).toBe(0);
  });
});

describe('NebulaState', () => {
  const steppedTo = (state: NebulaState, compressedBass: number, k: number, random = () => 0.5) =>
    state.step(meters({ bass: levelFor(compressedBass) }), 0, k, DEFAULT_GRAPHICS, random);

  it('places the vortex inside the middle 70% on a hit and sets its strength', () => {
    const state = new NebulaState();
    steppedTo(state, 0.2, 1);
    const draws = [0, 0.999999];
    steppedTo(state, 0.5, 1, () => draws.shift()!);
    expect(state.vortexX).toBeCloseTo(0.15, 12);
    expect(state.vortexY).toBeCloseTo(0.85, 5);
    expect(state.vortexAmp).toBeCloseTo(0.6, 12);
  });

  it.each([
    { from: 0.2, to: 0.3, k: 1 },
    { from: 0.4, to: 0.55, k: 2 },
  ])('leaves the vortex alone for $from → $to at frame scale $k and lets it decay', ({ from, to, k }) => {
    const state = new NebulaState();
    steppedTo(state, 0.2, 1);
    steppedTo(state, 0.5, 1, () => 0.25); // a hit: vortex at 0.325, strength 0.6
    steppedTo(state, from, 1);
    const before = state.vortexAmp;
    steppedTo(state, to, k, () => 0.9);
    expect(state.vortexX).toBeCloseTo(0.325, 12);
    expect(state.vortexAmp).toBeCloseTo(before * Math.pow(0.94, k), 12);
  });

  it('compares each onset with the previous frame, not the first', () => {
    const state = new NebulaState();
    // A slow climb of 0.05 per frame never counts as an onset, however high it goes.
    for (let c = 0; c <= 0.9; c += 0.05) steppedTo(state, c, 1, () => 0.9);
    expect(state.vortexAmp).toBe(0);
  });

  it('moves band, bass and high followers with their own rising and falling rates', () => {
    const state = new NebulaState();
    state.step(meters({ bass: 1, high: 1, spectrum: Array(60).fill(1) }), 0, 1, DEFAULT_GRAPHICS);
    const c = compressMeter(1);
    expect(state.bands[0]).toBeCloseTo(0.18, 6);
    expect(state.bass).toBeCloseTo(0.08 * c, 12);
    expect(state.high).toBeCloseTo(0.1 * c, 12);

    const [band, bass, high] = [state.bands[0], state.bass, state.high];
    state.step(SILENCE, 0, 1, DEFAULT_GRAPHICS);
    expect(state.bands[0]).toBeCloseTo(band * 0.94, 6);
    expect(state.bass).toBeCloseTo(bass * 0.96, 12);
    expect(state.high).toBeCloseTo(high * 0.96, 12);
  });

  it('lands in the same place at 30 and at 60 drawn frames per second', () => {
    const input = meters({ bass: 2, high: 0.3, spectrum: Array.from({ length: 60 }, (_, i) => i / 60) });
    const at60 = new NebulaState();
    const at30 = new NebulaState();
    for (let i = 0; i < 20; ++i) at60.step(input, 0.7, 1, DEFAULT_GRAPHICS);
    for (let i = 0; i < 10; ++i) at30.step(input, 0.7, 2, DEFAULT_GRAPHICS);
    expect(at30.bass).toBeCloseTo(at60.bass, 9);
    expect(at30.high).toBeCloseTo(at60.high, 9);
    expect(at30.derez).toBeCloseTo(at60.derez, 9);
    at30.bands.forEach((v, b) => expect(v).toBeCloseTo(at60.bands[b], 5));
  });

  it.each([
    [1, 0.2],
    [0.5, 0.1],
    [7, 0.2],
    [-2, 0],
    [NaN, 0],
    [Infinity, 0],
  ])('moves the Derez follower toward %f clamped to 0..1 (first step %f)', (target, expected) => {
    const state = new NebulaState();
    state.step(SILENCE, target, 1, DEFAULT_GRAPHICS);
    expect(state.derez).toBeCloseTo(expected, 12);
  });

  it('turns the dither on only after the Derez follower passes 0.003', () => {
    const state = new NebulaState();
    state.step(SILENCE, 0.01, 1, DEFAULT_GRAPHICS);
    expect(state.derez).toBeLessThan(0.003); // 0.002: still clean
    state.step(SILENCE, 0.01, 1, DEFAULT_GRAPHICS);
    expect(state.derez).toBeGreaterThan(0.003);
  });
});

describe('FramePacer', () => {
  /** Drawn flags and frame scales for animation frames at a display rate. */
  function run(hz: number, frames: number, throttle = true) {
    const pacer = new FramePacer();
    return Array.from({ length: frames }, (_, i) => pacer.next(1000 + (i * 1000) / hz, throttle));
  }

  it('draws every other frame at 60 Hz, each standing for two reference frames', () => {
    const scales = run(60, 9);
    expect(scales.map((k) => k > 0)).toEqual([true, false, true, false, true, false, true, false, true]);
    expect(scales.filter((k) => k > 0).slice(1)).toEqual(Array(4).fill(expect.closeTo(2, 9)));
  });

  it('draws every fourth frame at 120 Hz', () => {
    expect(run(120, 9).map((k) => k > 0)).toEqual([true, false, false, false, true, false, false, false, true]);
  });

  it('tolerates timestamps a little early of the 30 Hz spacing', () => {
    const pacer = new FramePacer();
    const drawn = [0, 16.4, 32.9, 49.6, 66.2].map((t) => pacer.next(t, true) > 0);
    expect(drawn).toEqual([true, false, true, false, true]);
  });

  it('draws every frame when throttling is off', () => {
    const scales = run(120, 5, false);
    expect(scales.slice(1)).toEqual(Array(4).fill(expect.closeTo(0.5, 9)));
  });

  it.each([
    [100, 3],
    [1000, 3],
    [50, 3],
    [40, 2.4],
  ])('after a %i ms gap uses frame scale %f', (gapMs, expected) => {
    const pacer = new FramePacer();
    pacer.next(0, true);
    expect(pacer.next(gapMs, true)).toBeCloseTo(expected, 9);
  });

  it('clamps short frames to a quarter of a reference frame', () => {
    const pacer = new FramePacer();
    pacer.next(0, false);
    expect(pacer.next(1, false)).toBe(0.25);
  });

  it('starts with one reference frame, and again after forgetting, without catch-up', () => {
    const pacer = new FramePacer();
    expect(pacer.next(5000, true)).toBe(1);
    pacer.next(5000 + 2 * BASE_FRAME_MS, true);
    pacer.forget();
    expect(pacer.next(60_000, true)).toBe(1);
    // ...and throttling resumes from there.
    expect(pacer.next(60_000 + BASE_FRAME_MS, true)).toBe(0);
  });
});

describe('canvas buffer sizing', () => {
  it.each([
    [1, 1, 1, 2],
    [2, 1, 1, 2],
    [2, 2, 2, 4],
    [1.5, 2, 1.5, 3],
    [0.5, 1, 0.5, 2],
  ])('device ratio %f with cap %f draws at %f with %i-pixel dither cells', (dpr, cap, ratio, cell) => {
    expect(bufferPixelRatio(dpr, cap)).toBe(ratio);
    expect(ditherCellSize(bufferPixelRatio(dpr, cap))).toBe(cell);
  });
});

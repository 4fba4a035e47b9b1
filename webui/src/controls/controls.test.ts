import { describe, expect, it } from 'vitest';
import { dragValue, formatKnobValue, indicatorGeometry, parsePercentText, wheelValue } from './knobMath';
import { canvasGeometry } from './layout';
import { isPlainWebKit, usesTransform } from './ScaledStage';
import { wordmarkSnap } from './wordmarkSnap';

describe('canvas geometry', () => {
  it('places the card, knobs and bands where the layout puts them', () => {
    const g = canvasGeometry();
    expect([g.width, g.height]).toEqual([376, 442]);
    expect(g.cardCentre).toEqual({ x: 188, y: 221 });
    const knob = (k: (typeof g.knobs)['lumor']) => [k.centre.x, k.centre.y, k.sizePx, k.columnPx, k.left, k.top];
    expect(knob(g.knobs.lumor)).toEqual([188, 167, 129, 140, 118, 102.5]);
    expect(knob(g.knobs.drive)).toEqual([114, 271, 57, 90, 69, 242.5]);
    expect(knob(g.knobs.derez)).toEqual([262, 271, 57, 90, 217, 242.5]);
    expect(g.titleBand).toEqual({ left: 0, top: 0, width: 376, height: 70 });
    expect(g.logoBand).toEqual({ left: 0, top: 386, width: 376, height: 42 });
    expect(g.editRow).toEqual({ left: 35, top: 311, width: 306, height: 16 });
  });
});

describe('knob values', () => {
  it.each([
    ['lumor', 0, 'BYPASSED'],
    ['lumor', 0.001, 'BYPASSED'],
    ['lumor', 0.002, '0%'],
    ['lumor', 0.701, '70%'],
    ['lumor', Math.fround(0.29), '29%'], // single precision from the plug-in
    ['drive', 0, '0%'],
    ['drive', 0.001, '0%'],
    ['derez', 1, '100%'],
  ])('%s at %s reads %s', (id, v, text) => expect(formatKnobValue(id, v)).toBe(text));

  it.each([
    ['35', 0.35],
    ['1,000', 10],
    ['  -12.5 %', -0.125],
    ['.5', 0.005],
    ['70%', 0.7],
    ['abc', null],
    ['', null],
    ['-', null],
  ])('typed %j parses to %s', (text, value) => {
    const parsed = parsePercentText(text);
    if (value === null) expect(parsed).toBeNull();
    else expect(parsed).toBeCloseTo(value, 12);
  });
});

describe('knob gestures', () => {
  it.each([
    // start, pixels up, shift, stage scale, expected
    [0, 100, false, 1, 0.5],
    [0, 100, true, 1, 0.125],
    [0, 100, false, 2, 0.25], // 100 screen pixels are 50 design pixels at scale 2
    [0.5, -100, false, 1, 0],
    [0.2, 10_000, false, 1, 1],
    [0.8, -10_000, true, 1, 0],
  ])('drag from %s by %s px (shift %s, scale %s) gives %s', (start, up, shift, scale, expected) => {
    expect(dragValue(start, 500, 500 - up, shift, scale)).toBeCloseTo(expected, 12);
  });

  it.each([
    [0.5, 100, false, 0.49],
    [0.5, -100, false, 0.51],
    [0.5, -3, true, 0.502],
    [0, 100, false, null], // down at the bottom: nothing
    [1, -100, false, null], // up at the top: nothing
    [0, -100, false, 0.01],
    [0.995, -100, false, 1],
    [0.5, 0, false, null],
  ])('wheel at %s with delta %s (shift %s) gives %s', (v, delta, shift, expected) => {
    const next = wheelValue(v, delta, shift);
    if (expected === null) expect(next).toBeNull();
    else expect(next).toBeCloseTo(expected, 12);
  });

  it('draws a bolder, longer indicator on a smaller dial', () => {
    const hero = indicatorGeometry(129);
    const small = indicatorGeometry(57);
    expect([hero.outer, hero.outer - hero.inner, hero.width].map((n) => +n.toFixed(2))).toEqual([30.61, 7.33, 1.51]);
    expect([small.outer, small.outer - small.inner, small.width].map((n) => +n.toFixed(2))).toEqual([27.94, 11.02, 2.27]);
  });
});

describe('stage scaling', () => {
  const SAFARI = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
  const WEBKITGTK = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
  const CHROME = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';
  const EDGE_WEBVIEW = 'Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) Chromium/120.0 Safari/537.36';

  it.each([
    [SAFARI, 0.5, false, true],
    [WEBKITGTK, 0.5, false, true],
    [WEBKITGTK, 1, false, false],
    [WEBKITGTK, 1.5, true, true],
    [CHROME, 0.5, false, false],
    [EDGE_WEBVIEW, 0.5, false, false],
    [CHROME, 2, true, true],
  ])('%#: scale %s, settling %s -> transform %s', (ua, scale, settling, transform) => {
    expect(usesTransform(scale, settling, ua)).toBe(transform);
  });

  it('tells WebKit from Chromium', () => {
    expect([SAFARI, WEBKITGTK, CHROME, EDGE_WEBVIEW].map(isPlainWebKit)).toEqual([true, true, false, false]);
  });
});

describe('wordmark snapping', () => {
  it.each([
    // top, left, stage scale, device pixel ratio
    [35.3, 80.7, 1, 1],
    [26.1, 61.2, 0.75, 1],
    [52.9, 120.4, 1.5, 2],
    [70.02, 161.3, 2, 1.25],
  ])('puts baseline and cap line on whole device pixels (top %s, scale %s, dpr %s)', (top, left, scale, dpr) => {
    const h = 42 * scale;
    const s = wordmarkSnap({ top, left, height: h }, 42, scale, dpr);
    const q = dpr; // device pixels per measured pixel when the box is 42 × scale high
    const toDevice = (units: number) => (top + s.dy) * q + ((s.baseline + (units - s.baseline) * s.scaleY) * h * q) / 1000;
    const offWhole = (x: number) => Math.abs(x - Math.round(x));
    expect(offWhole(toDevice(856.5))).toBeLessThan(1e-6);
    expect(offWhole(toDevice(112.5))).toBeLessThan(1e-6);
    expect(offWhole((left + s.dx) * q)).toBeLessThan(1e-6);
    expect(s.strokeWidth * (h * q) / 1000).toBeCloseTo(0.504, 6); // about half a device pixel
  });
});

import fs from 'node:fs';
import path from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeJuce } from '../src/bridge/testing/fakeJuce';
import { comparePictures, fakeJuceInitScript, RESULTS_DIR, serveDist, WEBUI_DIR } from './support';

declare global {
  interface Window {
    __fakeJuce: FakeJuce;
    __nebulaCapture: (() => void) | null;
    __nebulaFrame: NebulaFrame | null;
    __nebulaPrevious: Uint8Array | null;
  }
}

interface NebulaFrame {
  width: number;
  height: number;
  /** Pixels with any alpha at all. */
  covered: number;
  alphaSum: number;
  /** Distinct alpha bytes among covered pixels. */
  alphaLevels: number;
  /** Mean absolute byte difference from the previous capture (-1 for the first). */
  changeFromPrevious: number;
}

// Debian's Chromium without a GPU still gives WebGL2 through ANGLE on SwiftShader; ask for it
// outright so a change in Chromium's automatic fallback cannot turn the nebula off here.
const WEBGL_FLAGS = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist'];

// Reads the canvas straight after the nebula's display pass draws it, before the frame is
// presented and the buffer discarded, so the page needs no preserved drawing buffer.
const CAPTURE_SCRIPT = `(() => {
  const draw = WebGL2RenderingContext.prototype.drawArrays;
  window.__nebulaCapture = null;
  window.__nebulaFrame = null;
  window.__nebulaPrevious = null;
  WebGL2RenderingContext.prototype.drawArrays = function (...args) {
    draw.apply(this, args);
    if (!window.__nebulaCapture || this.getParameter(this.FRAMEBUFFER_BINDING) !== null) return;
    const w = this.drawingBufferWidth, h = this.drawingBufferHeight;
    const pixels = new Uint8Array(w * h * 4);
    this.readPixels(0, 0, w, h, this.RGBA, this.UNSIGNED_BYTE, pixels);
    let covered = 0, alphaSum = 0, change = 0;
    const alphas = new Set();
    for (let i = 3; i < pixels.length; i += 4) {
      const a = pixels[i];
      alphaSum += a;
      if (a > 0) { covered++; alphas.add(a); }
    }
    const previous = window.__nebulaPrevious;
    if (previous && previous.length === pixels.length) {
      for (let i = 0; i < pixels.length; ++i) change += Math.abs(pixels[i] - previous[i]);
      change /= pixels.length;
    } else change = -1;
    window.__nebulaPrevious = pixels;
    window.__nebulaFrame = { width: w, height: h, covered, alphaSum, alphaLevels: alphas.size, changeFromPrevious: change };
    const done = window.__nebulaCapture;
    window.__nebulaCapture = null;
    done();
  };
})();`;

const METERS_SILENT = { inRms: 0, outRms: 0, inL: 0, inR: 0, outL: 0, outR: 0, bass: 0, mid: 0, high: 0 };

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;
let fakeScript: string;

beforeAll(async () => {
  [server, browser, fakeScript] = await Promise.all([
    serveDist(),
    chromium.launch({
      executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-dev-shm-usage', '--no-first-run', ...WEBGL_FLAGS],
    }),
    fakeJuceInitScript(),
  ]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage() {
  const page = await browser.newPage({ viewport: { width: 376, height: 442 } });
  const consoleLines: string[] = [];
  const pageErrors: string[] = [];
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.addInitScript({ content: fakeScript });
  await page.addInitScript({ content: CAPTURE_SCRIPT });
  await page.goto(server.url);
  await page.waitForSelector('canvas.nebula-background');
  return { page, consoleLines, pageErrors };
}

/** The next frame the nebula draws, read back before it is shown. */
function nextFrame(page: Page): Promise<NebulaFrame> {
  return page.evaluate(
    () =>
      new Promise<NebulaFrame>((resolve) => {
        window.__nebulaCapture = () => resolve(window.__nebulaFrame!);
      }),
  );
}

/** Sends "meters" events every 50 ms, like the editor's timer, until stopped. */
async function startMeters(page: Page, levels: { bass: number; mid: number; high: number; spectrum: number }) {
  await page.evaluate(
    ({ silent, levels }) => {
      const w = window as unknown as { __metersTimer?: number };
      clearInterval(w.__metersTimer);
      const payload = { ...silent, ...levels, spectrum: Array(60).fill(levels.spectrum) };
      w.__metersTimer = window.setInterval(() => window.__fakeJuce.emit('meters', payload), 50);
    },
    { silent: METERS_SILENT, levels },
  );
}

const stopMeters = (page: Page) =>
  page.evaluate(() => {
    clearInterval((window as unknown as { __metersTimer?: number }).__metersTimer);
    window.__fakeJuce.emit('meters', { inRms: 0, outRms: 0, inL: 0, inR: 0, outL: 0, outR: 0, bass: 0, mid: 0, high: 0 });
  });

const setDerez = (page: Page, value: number) => page.evaluate((v) => window.__fakeJuce.setParameterFromHost('derez', v), value);

describe('the nebula on the built page', () => {
  let page: Page;
  let consoleLines: string[];
  let pageErrors: string[];

  beforeAll(async () => {
    ({ page, consoleLines, pageErrors } = await openPage());
  });

  afterAll(() => page?.close());

  it('sets up WebGL2 and draws at the canvas\'s on-screen size', async () => {
    const frame = await nextFrame(page);
    expect([frame.width, frame.height]).toEqual([376, 442]);
    expect(consoleLines.filter((l) => l.startsWith('[NebulaBackground]'))).toEqual([]);
    expect(pageErrors).toEqual([]);
    const style = await page.locator('canvas.nebula-background').evaluate((c) => {
      const s = getComputedStyle(c);
      return { blend: s.mixBlendMode, pointer: s.pointerEvents };
    });
    expect(style).toEqual({ blend: 'overlay', pointer: 'none' });
  });

  it('keeps a faint, moving glow in silence', async () => {
    await page.waitForTimeout(1000);
    const first = await nextFrame(page);
    const second = await nextFrame(page);
    expect(first.covered).toBeGreaterThan(0.05 * first.width * first.height);
    expect(second.changeFromPrevious).toBeGreaterThan(0);
  });

  it('is stirred and brightened by "meters" events', async () => {
    await page.waitForTimeout(500);
    const silent = await nextFrame(page);

    await startMeters(page, { bass: 1.5, mid: 1, high: 2, spectrum: 1 });
    await page.waitForTimeout(1000);
    const loud = await nextFrame(page);
    const next = await nextFrame(page);
    await stopMeters(page);

    // Every band well above the 0.06 floor feeds far more dye than silence does.
    expect(loud.alphaSum).toBeGreaterThan(2 * silent.alphaSum);
    expect(next.changeFromPrevious).toBeGreaterThan(0);
  });

  it('breaks the glow into few levels with Derez at 1, and back when it returns to 0', async () => {
    await startMeters(page, { bass: 0.5, mid: 0.5, high: 0.5, spectrum: 0.6 });
    await page.waitForTimeout(800);
    const clean = await nextFrame(page);
    expect(clean.alphaLevels).toBeGreaterThan(30);

    // Polled, since the Derez follower settles over a number of drawn frames that depends on
    // how fast this machine draws. 7 levels from 0 to 1, plus full alpha where the glow saturates.
    const polled = { interval: 100, timeout: 10_000 };
    await setDerez(page, 1);
    await expect.poll(async () => (await nextFrame(page)).alphaLevels, polled).toBeLessThanOrEqual(8);
    const derezzed = await nextFrame(page);
    expect(derezzed.covered).toBeGreaterThan(0.05 * derezzed.width * derezzed.height);
    fs.mkdirSync(RESULTS_DIR, { recursive: true });
    await page.screenshot({ path: path.join(RESULTS_DIR, 'visuals-derez.png') });

    await setDerez(page, 0);
    await expect.poll(async () => (await nextFrame(page)).alphaLevels, polled).toBeGreaterThan(30);
    await stopMeters(page);
  });

  it('takes no pointer input in any of its layers', async () => {
    const layers = await page.locator('.background-host, .background-host *').evaluateAll((els) =>
      els.map((el) => getComputedStyle(el).pointerEvents),
    );
    expect(layers.length).toBeGreaterThanOrEqual(4);
    expect(new Set(layers)).toEqual(new Set(['none']));
    await page.screenshot({ path: path.join(RESULTS_DIR, 'visuals.png') });
  });
});

describe('the background\'s look', () => {
  // Without the controls, against pictures of the page as it was before the painting came in
  // smaller copies. The glow drifts with time and with how fast frames come, so two runs of
  // the same page differ by a little everywhere (below 1 on average).
  it.each([
    // The limits, in 0..255 per channel: the painting is shown from a smaller copy, which
    // differs from the browser's own scaling of the original by about 1.5 on average; the glow
    // adds 4 to 5 on average, and 40 or more to 3 % of the pixels, so losing it fails.
    [1, 'still', 2.5, 0.001],
    [2, 'still', 2.5, 0.001],
    [1, 'glowing', 3.5, 0.01],
    [2, 'glowing', 3.5, 0.01],
  ])('at %i device pixels per CSS pixel, %s, matches the reference picture', async (ratio, state, meanLimit, clearlyLimit) => {
    const page = await browser.newPage({ viewport: { width: 376, height: 442 }, deviceScaleFactor: ratio });
    await page.addInitScript({ content: fakeScript });
    await page.goto(server.url);
    await page.waitForSelector('canvas.nebula-background');
    await page.addStyleTag({ content: '.stage-controls { visibility: hidden; }' });
    if (state === 'still') await page.addStyleTag({ content: 'canvas.nebula-background { visibility: hidden; }' });
    // Long enough for the glow to build up from nothing to its level in silence.
    await page.waitForTimeout(4000);
    const shot = await page.screenshot();
    const name = `background-${state}-${ratio}x.png`;
    fs.mkdirSync(RESULTS_DIR, { recursive: true });
    fs.writeFileSync(path.join(RESULTS_DIR, name), shot);

    const reference = path.join(WEBUI_DIR, 'tests-browser/reference', name);
    if (!fs.existsSync(reference) || process.env.LUMOR_UPDATE_REFERENCE === '1') fs.writeFileSync(reference, shot);
    const difference = await comparePictures(page, fs.readFileSync(reference), shot);
    expect(difference.mean).toBeLessThan(meanLimit);
    expect(difference.clearly).toBeLessThan(clearlyLimit);
    await page.close();
  });
});

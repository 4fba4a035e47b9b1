import fs from 'node:fs';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeJuce, SentMessage } from '../src/bridge/testing/fakeJuce';
import { fakeJuceInitScript, launchChromium, RESULTS_DIR, serveDist } from './support';

declare global {
  interface Window {
    __fakeJuce: FakeJuce;
  }
}

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;
let initScript: string;

beforeAll(async () => {
  [server, browser, initScript] = await Promise.all([serveDist(), launchChromium(), fakeJuceInitScript()]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(options: { fake?: boolean; initScript?: string } = {}) {
  const page = await browser.newPage({ viewport: { width: 376, height: 442 } });
  const consoleLines: string[] = [];
  const pageErrors: string[] = [];
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  if (options.fake !== false) await page.addInitScript({ content: initScript });
  if (options.initScript) await page.addInitScript({ content: options.initScript });
  await page.goto(server.url);
  return { page, consoleLines, pageErrors };
}

const sent = (page: Page): Promise<SentMessage[]> => page.evaluate(() => window.__fakeJuce.sent);
const valueOf = (page: Page, id: string) => page.locator(`[data-param="${id}"] .param-value`);

describe('the built page with the plug-in present', () => {
  let page: Page;
  let consoleLines: string[];
  let pageErrors: string[];

  beforeAll(async () => {
    ({ page, consoleLines, pageErrors } = await openPage());
    await page.waitForFunction(() => document.querySelector('[data-param="lumor"] .param-value')?.textContent === '0.701');
  });

  afterAll(() => page?.close());

  it('boots, replaces the loading text and shows the four relay values', async () => {
    expect(consoleLines[0]).toMatch(/^\[THE LUMOR\] boot/);
    expect(pageErrors).toEqual([]);
    expect(await page.title()).toBe('THE LUMOR');
    expect(await page.locator('#root').textContent()).not.toContain('LOADING');
    expect(await page.locator('.dev-status').textContent()).toContain('bridge: native');

    const shown = await page.locator('.param-row').evaluateAll((rows) =>
      rows.map((r) => [r.querySelector('.param-label')?.textContent, r.querySelector('.param-value')?.textContent]),
    );
    expect(shown).toEqual([
      ['Lumor', '0.701'],
      ['Drive', '0.200'],
      ['Derez', '0.000'],
      ['Character Order', '0 · Drive Lumor Derez'],
    ]);
  });

  it('sends the start-up reports once', async () => {
    const messages = await sent(page);
    const logDpr = messages.filter((m) => m.eventId === 'logDpr');
    expect(logDpr).toHaveLength(1);
    expect(JSON.parse(logDpr[0].payload as string)).toMatchObject({ dpr: 1, innerW: 376, innerH: 442, systemDpr: 1 });
    expect(messages.filter((m) => m.eventId === 'setDesignSize').map((m) => m.payload)).toEqual([{ w: 376, h: 442 }]);
    expect(messages.some((m) => m.eventId === 'releaseKeyboardToHost')).toBe(true);
  });

  it('moving a range input sends one gesture with the values, and the page follows the echo', async () => {
    await page.evaluate(() => window.__fakeJuce.clearSent());
    const box = (await page.locator('[data-param="drive"] input').boundingBox())!;
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * 0.2, y);
    await page.mouse.down();
    for (const f of [0.3, 0.4, 0.5, 0.6]) await page.mouse.move(box.x + box.width * f, y, { steps: 2 });
    await page.mouse.up();

    const drive = (await sent(page)).filter((m) => m.eventId === '__juce__sliderdrive').map((m) => m.payload as { eventType: string; value?: number });
    const types = drive.map((m) => m.eventType);
    expect(types[0]).toBe('sliderDragStarted');
    expect(types.at(-1)).toBe('sliderDragEnded');
    expect(types.filter((t) => t === 'sliderDragStarted')).toHaveLength(1);
    expect(types.filter((t) => t === 'sliderDragEnded')).toHaveLength(1);

    const values = drive.filter((m) => m.eventType === 'valueChanged').map((m) => m.value!);
    expect(values.length).toBeGreaterThanOrEqual(3);
    values.forEach((v, i) => {
      expect(v * 1000).toBeCloseTo(Math.round(v * 1000), 6); // on the plug-in's 0.001 steps
      if (i > 0) expect(v).toBeGreaterThan(values[i - 1]);
    });
    // The thumb's half-width keeps the value a little off the pointer's share of the track.
    expect(values.at(-1)!).toBeGreaterThan(0.55);
    expect(values.at(-1)!).toBeLessThan(0.65);

    const last = values.at(-1)!;
    expect(await page.evaluate(() => window.__fakeJuce.gestures)).toEqual([
      { id: 'drive', type: 'begin' },
      { id: 'drive', type: 'end' },
    ]);
    await expect.poll(() => valueOf(page, 'drive').textContent()).toBe(last.toFixed(3));
    await expect.poll(() => page.evaluate(() => window.__fakeJuce.parameterValue('drive'))).toBeCloseTo(last, 6);
    await expect.poll(async () => (await sent(page)).some((m) => m.eventId === 'releaseKeyboardToHost')).toBe(true);
  });

  it('snaps the stage order to whole steps', async () => {
    await page.evaluate(() => window.__fakeJuce.clearSent());
    const box = (await page.locator('[data-param="char_order"] input').boundingBox())!;
    await page.mouse.click(box.x + box.width * 0.45, box.y + box.height / 2);
    const values = (await sent(page))
      .filter((m) => m.eventId === '__juce__sliderchar_order')
      .map((m) => (m.payload as { value?: number }).value)
      .filter((v) => v !== undefined);
    expect(values).toEqual([2]);
    await expect.poll(() => valueOf(page, 'char_order').textContent()).toBe('2 · Lumor Drive Derez');
  });

  it('shows the plug-in\'s events in its log', async () => {
    await page.evaluate(() => {
      const fake = window.__fakeJuce;
      for (let i = 0; i < 3; ++i)
        fake.emit('meters', { inRms: 0, outRms: 0, inL: 0, inR: 0, outL: 0, outR: 0, bass: 0.5, mid: 0.2, high: 0.1, spectrum: Array(60).fill(0.1) });
      fake.emit('midiMappings', { drive: 7 });
      fake.emit('midiLearnState', 'lumor');
    });
    await expect.poll(() => page.locator('.event-meters').textContent()).toBe('meters: 3 · spectrum 60');
    await expect.poll(() => page.locator('.event-lines li').allTextContents()).toEqual([
      'midiLearnState "lumor"',
      'midiMappings {"drive":7}',
    ]);
    await page.evaluate(() => window.__fakeJuce.setParameterFromHost('lumor', 0.25));
    await expect.poll(() => valueOf(page, 'lumor').textContent()).toBe('0.250');

    fs.mkdirSync(RESULTS_DIR, { recursive: true });
    await page.screenshot({ path: path.join(RESULTS_DIR, 'page.png') });
  });
});

describe('the built page without a plug-in', () => {
  it('still renders, with every value at 0 until moved', async () => {
    const { page, consoleLines, pageErrors } = await openPage({ fake: false });
    await expect.poll(() => page.locator('.param-row').count()).toBe(4);
    expect(pageErrors).toEqual([]);
    expect(consoleLines.some((l) => l.startsWith('[THE LUMOR] boot'))).toBe(true);
    expect(await page.locator('.dev-status').textContent()).toContain('bridge: none');
    expect(await page.locator('.param-value').allTextContents()).toEqual(['0.000', '0.000', '0.000', '0 · Drive Lumor Derez']);

    const box = (await page.locator('[data-param="lumor"] input').boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await expect.poll(() => valueOf(page, 'lumor').textContent()).toMatch(/^0\.[45]\d\d$/);
    await page.close();
  });

  it('shows the error panel when the bridge data is broken', async () => {
    // Initialisation data without the library's lists makes JUCE's library throw on load.
    const broken = `window.__JUCE__ = { postMessage: function (text) { window.__posted = (window.__posted || 0) + text.length; }, initialisationData: {} };`;
    const { page } = await openPage({ fake: false, initScript: broken });
    await expect.poll(() => page.locator('body').textContent()).toMatch(/^Uncaught error/);
    expect(await page.locator('pre').textContent()).toMatch(/TypeError/);
    await page.close();
  });
});

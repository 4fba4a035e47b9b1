import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeJuce, SentMessage } from '../src/bridge/testing/fakeJuce';
import { fakeJuceInitScript, launchChromium, serveDist } from './support';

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

describe('the built page with the plug-in present', () => {
  let page: Page;
  let consoleLines: string[];
  let pageErrors: string[];

  beforeAll(async () => {
    ({ page, consoleLines, pageErrors } = await openPage());
    await page.waitForFunction(() => document.querySelector('[data-param="lumor"] .knob-value')?.textContent === '70%');
  });

  afterAll(() => page?.close());

  it('boots, replaces the loading text and shows the three knobs at the plug-in\'s values', async () => {
    expect(consoleLines[0]).toMatch(/^\[THE LUMOR\] boot/);
    expect(pageErrors).toEqual([]);
    expect(await page.title()).toBe('THE LUMOR');
    expect(await page.locator('#root').textContent()).not.toContain('LOADING');
    const knobs = await page.locator('.knob').evaluateAll((columns) =>
      columns.map((c) => [c.querySelector('.knob-label')?.textContent, c.querySelector('.knob-value')?.textContent, c.getAttribute('controlparameterindex')]),
    );
    expect(knobs).toEqual([
      ['LUMOR', '70%', '7'],
      ['DRIVE', '20%', '6'],
      ['DEREZ', '0%', '28'],
    ]);
    expect(await page.getByRole('img', { name: 'THE LUMOR' }).count()).toBe(1);
    expect(await page.getByRole('button', { name: 'About THE LUMOR' }).count()).toBe(1);
  });

  it('sends the start-up reports once', async () => {
    const messages = await sent(page);
    const logDpr = messages.filter((m) => m.eventId === 'logDpr');
    expect(logDpr).toHaveLength(1);
    expect(JSON.parse(logDpr[0].payload as string)).toMatchObject({ dpr: 1, innerW: 376, innerH: 442, systemDpr: 1 });
    expect(messages.filter((m) => m.eventId === 'setDesignSize').map((m) => m.payload)).toEqual([{ w: 376, h: 442 }]);
  });

  it('loads the fonts and pictures from the archive layout', async () => {
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      const faces: string[] = [];
      document.fonts.forEach((f) => {
        if (f.status === 'loaded') faces.push(`${f.family.replace(/"/g, '')} ${f.weight} ${f.style}`);
      });
      return faces;
    });
    expect(fonts).toContain('Inter 400 normal');
    const resources = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname));
    expect(resources).toEqual(expect.arrayContaining(['/fonts/Inter-Regular.ttf']));
    expect(resources.some((r) => /^\/assets\/sandpaper-[\w-]{8}\.jpg$/.test(r))).toBe(true);
    // At 376×442 and one device pixel per CSS pixel, only the smallest copy of the painting.
    const paintings = resources.filter((r) => r.startsWith('/assets/ondeval-bg-paint'));
    expect(paintings).toHaveLength(1);
    expect(paintings[0]).toMatch(/^\/assets\/ondeval-bg-paint-1000-[\w-]{8}\.jpg$/);
  });

  it('a drag hands the keyboard back to the host afterwards', async () => {
    await page.evaluate(() => window.__fakeJuce.clearSent());
    const box = (await page.locator('[data-param="drive"] .rotary-knob').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y, { steps: 3 });
    await page.mouse.up();
    await expect.poll(async () => (await sent(page)).some((m) => m.eventId === 'releaseKeyboardToHost')).toBe(true);
  });
});

describe('the built page without a plug-in', () => {
  it('still renders, with every knob at 0 until moved', async () => {
    const { page, consoleLines, pageErrors } = await openPage({ fake: false });
    await expect.poll(() => page.locator('.knob').count()).toBe(3);
    expect(pageErrors).toEqual([]);
    expect(consoleLines.some((l) => l.startsWith('[THE LUMOR] boot'))).toBe(true);
    expect(await page.locator('.knob-value').allTextContents()).toEqual(['BYPASSED', '0%', '0%']);

    const box = (await page.locator('[data-param="lumor"] .rotary-knob').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - 100, { steps: 4 });
    await page.mouse.up();
    await expect.poll(() => page.locator('[data-param="lumor"] .knob-value').textContent()).toBe('50%');

    // Without a plug-in to confirm it, the popup tells its own listeners about a new order.
    await page.click('button[aria-label="Signal flow"]');
    const c = (await page.locator('.signal-flow-word[data-stage="derez"]').boundingBox())!;
    await page.mouse.move(c.x + c.width / 2, c.y + c.height / 2);
    await page.mouse.down();
    await page.mouse.move(c.x + c.width / 2 - 110, c.y + c.height / 2, { steps: 6 });
    await page.mouse.up();
    await page.waitForTimeout(2000);
    expect(await page.locator('.signal-flow-word[data-slot="1"]').textContent()).toBe('DEREZ');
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

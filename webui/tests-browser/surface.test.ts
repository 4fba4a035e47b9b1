import fs from 'node:fs';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeJuce } from '../src/bridge/testing/fakeJuce';
import { comparePictures, fakeJuceInitScript, launchChromium, RESULTS_DIR, serveDist, WEBUI_DIR } from './support';

declare global {
  interface Window {
    __fakeJuce: FakeJuce;
  }
}

const REFERENCE = path.join(WEBUI_DIR, 'tests-browser/reference/surface-1.png');

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;
let initScript: string;

beforeAll(async () => {
  [server, browser, initScript] = await Promise.all([serveDist(), launchChromium(), fakeJuceInitScript()]);
  fs.mkdirSync(RESULTS_DIR, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function openSurface(width = 376, height = Math.round((width * 442) / 376)): Promise<Page> {
  const page = await browser.newPage({ viewport: { width, height } });
  await page.addInitScript({ content: initScript });
  await page.goto(server.url);
  await page.waitForFunction(() => document.querySelector('[data-param="lumor"] .knob-value')?.textContent === '70%');
  await page.evaluate(() => document.fonts.ready);
  return page;
}

type Message = { eventType: string; value?: number };
const relayMessages = (page: Page, id: string): Promise<Message[]> =>
  page.evaluate((relay) => window.__fakeJuce.sliderMessages(relay) as Message[], id);
const setFromHost = (page: Page, id: string, v: number) => page.evaluate(([relay, value]) => window.__fakeJuce.setParameterFromHost(relay as string, value as number), [id, v] as const);
const clearSent = (page: Page) => page.evaluate(() => window.__fakeJuce.clearSent());
const centreOf = async (page: Page, selector: string) => {
  const b = (await page.locator(selector).boundingBox())!;
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
};
const valueText = (page: Page, id: string) => page.locator(`[data-param="${id}"] .knob-value`).textContent();

describe('knobs', () => {
  let page: Page;
  beforeAll(async () => {
    page = await openSurface();
  });
  afterAll(() => page?.close());

  it.each([
    [false, 0.5, '50%'],
    [true, 0.125, '12%'],
  ])('a drag 100 design pixels up from 0 (Shift %s) sends %s inside one gesture', async (shift, expected, text) => {
    await setFromHost(page, 'drive', 0);
    await expect.poll(() => valueText(page, 'drive')).toBe('0%');
    await clearSent(page);
    const c = await centreOf(page, '[data-param="drive"] .rotary-knob');
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, c.y - 50, { steps: 5 });
    await page.mouse.move(c.x, c.y - 100, { steps: 5 });
    await page.mouse.up();
    if (shift) await page.keyboard.up('Shift');

    const messages = await relayMessages(page, 'drive');
    expect(messages[0].eventType).toBe('sliderDragStarted');
    expect(messages.at(-1)!.eventType).toBe('sliderDragEnded');
    expect(messages.filter((m) => m.eventType !== 'valueChanged')).toHaveLength(2);
    expect(messages.at(-2)!.value).toBeCloseTo(expected, 6);
    await expect.poll(() => valueText(page, 'drive')).toBe(text);
  });

  it('wheel steps the value and sends nothing when pushed against an end', async () => {
    const c = await centreOf(page, '[data-param="derez"] .rotary-knob');
    await page.mouse.move(c.x, c.y);
    await setFromHost(page, 'derez', 0);
    await expect.poll(() => valueText(page, 'derez')).toBe('0%');
    await clearSent(page);
    await page.mouse.wheel(0, 100); // down at 0
    await setFromHost(page, 'derez', 1);
    await expect.poll(() => valueText(page, 'derez')).toBe('100%');
    await page.mouse.wheel(0, -100); // up at 1
    await page.waitForTimeout(100);
    expect(await relayMessages(page, 'derez')).toEqual([]);

    await page.mouse.wheel(0, 100);
    await expect.poll(() => relayMessages(page, 'derez')).toEqual([{ eventType: 'valueChanged', value: 0.99 }]);
  });

  it('a double-click sends two empty gestures, then the reset gesture', async () => {
    await setFromHost(page, 'lumor', 0.25);
    await expect.poll(() => valueText(page, 'lumor')).toBe('25%');
    await clearSent(page);
    const c = await centreOf(page, '[data-param="lumor"] .rotary-knob');
    await page.mouse.dblclick(c.x, c.y);
    const begin = { eventType: 'sliderDragStarted' };
    const end = { eventType: 'sliderDragEnded' };
    await expect.poll(() => relayMessages(page, 'lumor').then((m) => m.length)).toBe(7);
    const messages = await relayMessages(page, 'lumor');
    expect(messages.map((m) => m.eventType)).toEqual([begin, end, begin, end, begin, { eventType: 'valueChanged' }, end].map((m) => m.eventType));
    expect(messages[5].value).toBeCloseTo(0.701, 9);
    await expect.poll(() => valueText(page, 'lumor')).toBe('70%');
  });

  it('typed values: 35 into Drive sends 0.35, unparsable text and Escape send nothing', async () => {
    await clearSent(page);
    await page.locator('[data-param="drive"] .knob-value').click();
    const field = page.locator('[data-param="drive"] input');
    await field.fill('35');
    await field.press('Enter');
    await expect.poll(() => valueText(page, 'drive')).toBe('35%');
    const typed = await relayMessages(page, 'drive');
    expect(typed.map((m) => m.eventType)).toEqual(['sliderDragStarted', 'valueChanged', 'sliderDragEnded']);
    expect(typed[1].value).toBeCloseTo(0.35, 9);

    await clearSent(page);
    await page.locator('[data-param="drive"] .knob-value').click();
    await field.fill('abc');
    await field.press('Enter');
    await page.locator('[data-param="drive"] .knob-value').click();
    await field.fill('80');
    await field.press('Escape');
    await expect.poll(() => page.locator('[data-param="drive"] input').count()).toBe(0);
    expect(await relayMessages(page, 'drive')).toEqual([]);
    expect(await valueText(page, 'drive')).toBe('35%');
  });

  it('shows BYPASSED for Lumor at 0.001 and opens an empty field from it', async () => {
    await setFromHost(page, 'lumor', 0.001);
    await expect.poll(() => valueText(page, 'lumor')).toBe('BYPASSED');
    await page.locator('[data-param="lumor"] .knob-value').click();
    expect(await page.locator('[data-param="lumor"] input').inputValue()).toBe('');
    await page.locator('[data-param="lumor"] input').press('Escape');
  });
});

describe('signal flow', () => {
  const order = (page: Page) =>
    page.locator('.signal-flow-word').evaluateAll((words) =>
      words
        .map((w) => [Number((w as HTMLElement).dataset.slot), w.textContent])
        .sort((a, b) => (a[0] as number) - (b[0] as number))
        .map((x) => x[1]),
    );

  async function dragWord(page: Page, word: string, dx: number) {
    const c = await centreOf(page, `.signal-flow-word[data-stage="${word}"]`);
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x + dx / 2, c.y, { steps: 4 });
    await page.mouse.move(c.x + dx, c.y, { steps: 4 });
    await page.mouse.up();
  }

  it('dragging LUMOR to slot 1 sends 0.4 in one gesture, and the popup closes on an outside press', async () => {
    const page = await openSurface();
    await page.click('button[aria-label="Signal flow"]');
    expect(await order(page)).toEqual(['DRIVE', 'LUMOR', 'DEREZ']);
    await clearSent(page);
    await dragWord(page, 'lumor', -54);
    await expect.poll(() => relayMessages(page, 'char_order')).toEqual([
      { eventType: 'sliderDragStarted' },
      { eventType: 'valueChanged', value: 2 }, // normalised 0.4 on the 0..5 relay
      { eventType: 'sliderDragEnded' },
    ]);
    expect(await order(page)).toEqual(['LUMOR', 'DRIVE', 'DEREZ']);
    expect(await page.evaluate(() => window.__fakeJuce.parameterValue('char_order'))).toBe(2);

    await page.mouse.click(45, 80); // on the card, outside the popup
    await expect.poll(() => page.locator('.signal-flow').count()).toBe(0);
    await page.click('button[aria-label="Signal flow"]');
    expect(await order(page)).toEqual(['LUMOR', 'DRIVE', 'DEREZ']);
    await page.close();
  });

  it('an order the plug-in never confirms reverts after 1500 ms', async () => {
    const page = await openSurface();
    await page.click('button[aria-label="Signal flow"]');
    await page.evaluate(() => (window.__fakeJuce.visible = false));
    await dragWord(page, 'derez', -108);
    const dropped = Date.now();
    await expect.poll(() => order(page)).toEqual(['DEREZ', 'DRIVE', 'LUMOR']);
    await expect.poll(() => order(page), { timeout: 4000 }).toEqual(['DRIVE', 'LUMOR', 'DEREZ']);
    // 260 ms of settling, then 1500 ms pending.
    expect(Date.now() - dropped).toBeGreaterThanOrEqual(1700);
    await page.close();
  });
});

describe('scaling and look', () => {
  it.each([
    [188, 0.5],
    [376, 1],
    [752, 2],
  ])('a window %s wide scales the canvas by %s', async (width, scale) => {
    const page = await openSurface(width);
    expect(Number(await page.locator('.stage-controls').getAttribute('data-scale'))).toBe(scale);
    const card = (await page.locator('.card').boundingBox())!;
    expect(card.x).toBeCloseTo(35 * scale, 0);
    expect(card.width).toBeCloseTo(306 * scale, 0);
    await page.close();
  });

  it('lays out the dials, bands and popup where the layout says', async () => {
    const page = await openSurface(752); // scale 2: every design pixel is two
    const box = async (selector: string) => {
      const b = (await page.locator(selector).first().boundingBox())!;
      return [b.x / 2, b.y / 2, b.width / 2, b.height / 2].map((n) => Math.round(n * 10) / 10);
    };
    const centre = async (selector: string) => {
      const [x, y, w, h] = await box(selector);
      return [x + w / 2, y + h / 2, w];
    };
    expect(await centre('[data-param="lumor"] .rotary-knob')).toEqual([188, 167, 129]);
    expect(await centre('[data-param="drive"] .rotary-knob')).toEqual([114, 271, 57]);
    expect(await centre('[data-param="derez"] .rotary-knob')).toEqual([262, 271, 57]);
    expect(await box('.card')).toEqual([35, 70, 306, 302]);
    expect(await box('.title-band')).toEqual([0, 0, 376, 70]);
    expect(await box('.logo-band')).toEqual([0, 386, 376, 42]);
    expect(await box('.edit-row')).toEqual([35, 311, 306, 16]);
    expect((await centre('button[aria-label="Signal flow"]')).slice(0, 2)).toEqual([188, 319]);
    const [, , titleW, titleH] = await box('.wordmark');
    expect([titleW, titleH]).toEqual([147.4, 42]); // 42 high, 3510 units wide on a 1000-unit em

    await page.click('button[aria-label="Signal flow"]');
    expect(await box('.signal-flow')).toEqual([94, 216.1, 188, 143]);
    expect((await box('.signal-flow-title'))[1]).toBe(245.1);
    expect((await box('.signal-flow-number'))[1]).toBe(299.1);
    expect((await box('.signal-flow-word'))[1]).toBe(320.1);
    for (const [stage, x] of [['drive', 134], ['lumor', 188], ['derez', 242]] as const)
      expect((await centre(`.signal-flow-word[data-stage="${stage}"]`))[0]).toBe(x);
    await page.close();
  });

  it('draws with the palette and type sizes of the design', async () => {
    const page = await openSurface();
    await page.click('button[aria-label="Signal flow"]');
    const styles = await page.evaluate(() => {
      const css = (selector: string, property: string) =>
        getComputedStyle(document.querySelector(selector)!).getPropertyValue(property);
      return {
        body: css('body', 'background-color'),
        rootColour: css('#root', 'color'),
        rootFont: css('#root', 'font-family'),
        cardBorder: css('.card', 'border-top-color'),
        cardRadius: css('.card', 'border-top-left-radius'),
        label: [css('.knob-label', 'color'), css('.knob-label', 'font-size'), css('.knob-label', 'letter-spacing')],
        value: [css('.knob-value', 'color'), css('.knob-value', 'font-size')],
        popup: [css('.signal-flow', 'background-color'), css('.signal-flow', 'border-top-color'), css('.signal-flow', 'border-top-width')],
        word: [css('.signal-flow-word', 'color'), css('.signal-flow-word', 'font-size')],
        title: [css('.signal-flow-title', 'color'), css('.signal-flow-title', 'font-size')],
      };
    });
    expect(styles).toEqual({
      body: 'rgb(24, 22, 23)',
      rootColour: 'rgb(243, 240, 227)',
      rootFont: 'Inter, ui-sans-serif, system-ui, sans-serif',
      cardBorder: 'rgb(95, 95, 95)',
      cardRadius: '38px',
      label: ['rgba(255, 255, 255, 0.95)', '9.68px', '1.3552px'],
      value: ['rgba(255, 255, 255, 0.6)', '9.68px'],
      popup: ['rgb(16, 16, 16)', 'rgb(95, 95, 95)', '2px'],
      word: ['rgb(0, 246, 255)', '7.92px'],
      title: ['rgba(255, 255, 255, 0.82)', '8.36px'],
    });
    expect(await page.locator('.signal-flow-title').innerText()).toBe('DRAG TO REORDER\nTHE SIGNAL FLOW');
    await page.close();
  });

  it.each([0.75, 1, 1.5, 2])('screenshot at scale %s', async (scale) => {
    const page = await openSurface(Math.round(376 * scale));
    await page.waitForTimeout(500);
    await page.screenshot({ path: path.join(RESULTS_DIR, `surface-${scale}.png`) });
    await page.close();
  });

  it('the controls match the reference image', async () => {
    const page = await openSurface();
    // The background moves with time; the comparison is about the controls over plain colour.
    await page.addStyleTag({ content: '.stage-background { visibility: hidden; }' });
    await page.waitForTimeout(300);
    const shot = await page.screenshot();
    fs.writeFileSync(path.join(RESULTS_DIR, 'surface-controls.png'), shot);
    if (!fs.existsSync(REFERENCE) || process.env.LUMOR_UPDATE_REFERENCE === '1') {
      fs.mkdirSync(path.dirname(REFERENCE), { recursive: true });
      fs.writeFileSync(REFERENCE, shot);
    }
    // A lost layer changes thousands of pixels clearly, antialiasing a few.
    const { clearly } = await comparePictures(page, fs.readFileSync(REFERENCE), shot);
    expect(clearly).toBeLessThan(0.001);
    await page.close();
  });
});

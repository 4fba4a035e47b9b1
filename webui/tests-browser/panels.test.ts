import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { FakeJuce, SentMessage } from '../src/bridge/testing/fakeJuce';
import { fakeJuceInitScript, launchChromium, serveDist } from './support';

declare global {
  interface Window {
    __fakeJuce: FakeJuce;
  }
}

const MAKER_SITE_URL = 'https://www.vantor.audio/?utm_source=ondeval-mini&utm_medium=plugin&utm_content=about_panel';
const LEARN_EVENTS = ['midiLearnArm', 'midiLearnCancel', 'midiUnlearn', 'openExternalUrl'];

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;
let page: Page;
const pageErrors: string[] = [];

beforeAll(async () => {
  let initScript: string;
  [server, browser, initScript] = await Promise.all([serveDist(), launchChromium(), fakeJuceInitScript()]);
  page = await browser.newPage({ viewport: { width: 376, height: 442 } });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.addInitScript({ content: initScript });
  await page.goto(server.url);
  await page.locator('[data-param="lumor"]').waitFor();
});

afterAll(async () => {
  await page?.close();
  await browser?.close();
  await server?.close();
});

beforeEach(() => page.evaluate(() => window.__fakeJuce.clearSent()));

const emit = (eventId: string, payload: unknown) =>
  page.evaluate(([id, p]) => window.__fakeJuce.emit(id as string, p), [eventId, payload] as const);

/** What the page asked of the editor about learning and links, in order. */
const requests = async (): Promise<Array<[string, unknown]>> =>
  (await page.evaluate(() => window.__fakeJuce.sent))
    .filter((m: SentMessage) => LEARN_EVENTS.includes(m.eventId))
    .map((m: SentMessage) => [m.eventId, m.payload]);

const learnSwitch = () => page.getByRole('button', { name: 'MIDI learn mode', exact: true });
const lumorCircle = () => page.getByRole('button', { name: 'MIDI learn LUMOR', exact: true });
const badges = () =>
  page.locator('.midi-learn-badge').evaluateAll((els) =>
    els.map((el) => [el.closest('[data-param]')?.getAttribute('data-param'), el.textContent]),
  );

describe('MIDI learn on the built page', () => {
  it('shows a mapping list\'s badges on their knobs, and an empty list removes them', async () => {
    await emit('midiMappings', { lumor: 74 });
    await expect.poll(badges).toEqual([['lumor', 'CC74']]);
    await emit('midiMappings', {});
    await expect.poll(badges).toEqual([]);
  });

  it('Escape cancels a learn armed by the plug-in and the ring goes at once', async () => {
    await emit('midiLearnState', 'lumor');
    const ring = page.locator('[data-param="lumor"] .midi-learn-ring');
    await ring.waitFor();
    expect(await ring.evaluate((el) => getComputedStyle(el).animationDuration)).toBe('2s');

    await page.keyboard.press('Escape');
    expect(await requests()).toEqual([['midiLearnCancel', null]]);
    expect(await ring.count()).toBe(0);
  });

  it('in learn mode a click on a knob arms it and a second click cancels, without moving the knob', async () => {
    expect(await lumorCircle().count()).toBe(0);
    await learnSwitch().click();
    expect(await learnSwitch().getAttribute('aria-pressed')).toBe('true');

    await lumorCircle().click();
    await expect.poll(() => lumorCircle().getAttribute('data-state')).toBe('armed');
    await lumorCircle().click();
    await expect.poll(() => lumorCircle().getAttribute('data-state')).toBe('unmapped');
    expect(await requests()).toEqual([
      ['midiLearnArm', 'lumor'],
      ['midiLearnCancel', null],
    ]);

    // A double-click is two toggles, never a reset or a drag of the knob under the circle.
    await page.evaluate(() => window.__fakeJuce.clearSent());
    await lumorCircle().dblclick();
    expect((await requests()).map(([id]) => id)).toEqual(['midiLearnArm', 'midiLearnCancel']);
    expect(await page.evaluate(() => window.__fakeJuce.sliderMessages('lumor'))).toEqual([]);

    await learnSwitch().click();
    expect(await lumorCircle().count()).toBe(0);
    expect(pageErrors).toEqual([]);
  });
});

describe('the about panel on the built page', () => {
  it('opens from the logo, stays open for clicks on the card and its link, and closes on the veil', async () => {
    await page.getByRole('button', { name: 'About THE LUMOR', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'About Vantor', exact: true });
    await dialog.waitFor();

    // The veil covers the whole canvas; the card is centred on it.
    const veil = (await dialog.boundingBox())!;
    expect([veil.x, veil.y, veil.width, veil.height].map(Math.round)).toEqual([0, 0, 376, 442]);
    const card = (await dialog.locator('.popup-card').boundingBox())!;
    expect([card.width, card.height].map(Math.round)).toEqual([300, 404]);
    expect(Math.round(card.x + card.width / 2)).toBe(188);
    expect(Math.round(card.y + card.height / 2)).toBe(221);

    expect(await dialog.locator('.promo-sub').first().innerText()).toBe('ENJOYING THE LUMOR?');
    expect(await dialog.locator('.promo-version').innerText()).toBe('1.0.0');

    await dialog.getByText('Enjoying the Lumor?').click();
    const link = dialog.getByRole('button', { name: 'www.vantor.audio' });
    await link.click();
    expect(await requests()).toEqual([['openExternalUrl', { url: MAKER_SITE_URL }]]);
    expect(await dialog.isVisible()).toBe(true);

    await page.mouse.click(10, 10);
    await expect.poll(() => dialog.count()).toBe(0);
    expect(pageErrors).toEqual([]);
  });

  it('shows the oversampling factors the plug-in last reported, and changes them from the keyboard', async () => {
    // A restored project's factors arrive while the panel is closed.
    await emit('oversampling', { playing: 8, render: 2 });
    const logo = page.getByRole('button', { name: 'About THE LUMOR', exact: true });
    await logo.click();
    const dialog = page.getByRole('dialog', { name: 'About Vantor', exact: true });
    const playing = dialog.getByRole('combobox', { name: 'Oversampling', exact: true });
    const render = dialog.getByRole('combobox', { name: 'Offline rendering', exact: true });
    await expect.poll(() => Promise.all([playing.inputValue(), render.inputValue()])).toEqual(['8', '2']);

    const focusRing = () => page.evaluate(() => getComputedStyle(document.activeElement!).boxShadow);
    await dialog.getByRole('button', { name: 'www.vantor.audio' }).focus();
    await page.keyboard.press('Tab');
    expect(await playing.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await focusRing()).not.toBe('none');
    // Past the hand-back delays of the click on the logo and the focus on the link.
    await page.waitForTimeout(150);
    await page.evaluate(() => window.__fakeJuce.clearSent());
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Tab');
    expect(await render.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press('ArrowUp');

    const oversamplingRequests = () =>
      page.evaluate(() => window.__fakeJuce.sent.filter((m) => m.eventId === 'setOversampling').map((m) => m.payload));
    await expect.poll(oversamplingRequests).toEqual([
      { playing: 16, render: 2 },
      { playing: 16, render: 1 },
    ]);
    await expect.poll(() => page.evaluate(() => window.__fakeJuce.oversampling)).toEqual({ playing: 16, render: 1 });
    expect([await playing.inputValue(), await render.inputValue()]).toEqual(['16', '1']);
    expect(await render.evaluate((el: HTMLSelectElement) => el.selectedOptions[0].textContent)).toBe('Off');
    // The selects keep the keyboard from the host while they have it.
    expect(await page.evaluate(() => window.__fakeJuce.sentTo('releaseKeyboardToHost'))).toEqual([]);

    await page.mouse.click(10, 10);
    await expect.poll(() => dialog.count()).toBe(0);
    expect(pageErrors).toEqual([]);
  });
});

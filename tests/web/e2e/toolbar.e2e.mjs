// The toolbar against the real host: its pinning across a reload, its
// shortcuts menu, its session switches and its disconnect button.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { EventWindow, launchChromium, login, overlayText, pagePoint, toolbar, until, waitPlaying } from './harness.mjs';
import { startHost } from './host.mjs';
import { STRINGS } from '../../../web/i18n.js';

const VIEWPORT = { width: 1280, height: 720 };

const skip = process.env.DISPLAY ? false : 'no test X server (DISPLAY is not set)';

describe('toolbar', { skip }, () => {
  let browser;
  let host;

  before(async () => {
    browser = await launchChromium();
    host = await startHost();
  });

  after(async () => {
    if (browser) await browser.close();
    if (host) await host.stop();
  });

  test('a pinned toolbar stays pinned after a reload, with its button pressed', async () => {
    const context = await browser.newContext({ viewport: VIEWPORT });
    try {
      const page = await context.newPage();
      await login(page, host);
      await waitPlaying(page);
      const pinned = () => page.evaluate(() => [document.querySelector('#toolbar').classList.contains('pinned'), document.querySelector('[data-action=pin]').getAttribute('aria-pressed')]);
      assert.deepEqual(await pinned(), [false, 'false']);
      await toolbar(page, 'pin');
      assert.deepEqual(await pinned(), [true, 'true']);
      await page.reload();
      await waitPlaying(page);
      assert.deepEqual(await pinned(), [true, 'true']);
      await page.click('#toolbar [data-action=pin]');
      assert.deepEqual(await pinned(), [false, 'false']);
      assert.equal(await page.evaluate(() => localStorage.getItem('marlune.pinBar')), null);
    } finally {
      await context.close();
    }
  });

  test('the shortcuts menu sends its keys to the PC and closes', async () => {
    const window = new EventWindow({ x: 200, y: 200, width: 600, height: 400 });
    await window.ready();
    const context = await browser.newContext({ viewport: VIEWPORT });
    try {
      const page = await context.newPage();
      await login(page, host);
      await waitPlaying(page);
      const c = await pagePoint(page, 500 / 1919, 400 / 1079);
      await page.mouse.click(c.x, c.y);
      await toolbar(page, 'keys');
      await page.waitForSelector('#keys-menu:not([hidden])');
      await page.click('#keys-menu [data-keys=key-esc]');
      assert.equal(await page.isHidden('#keys-menu'), true);
      assert.ok(await until(() => /KeyPress event[\s\S]*?keysym 0xff1b, Escape/.test(window.out), 5000), 'Escape reached the PC');
    } finally {
      await context.close();
      window.stop();
    }
  });

  test('the clipboard switch follows the session, and disconnecting ends it until Reconnect', async () => {
    const context = await browser.newContext({ viewport: VIEWPORT });
    try {
      const page = await context.newPage();
      await login(page, host);
      await waitPlaying(page);
      const pressed = () => page.getAttribute('#toolbar [data-action=clipboard]', 'aria-pressed');
      assert.equal(await pressed(), 'true');
      await toolbar(page, 'clipboard');
      await page.waitForFunction(() => document.querySelector('#toolbar [data-action=clipboard]').getAttribute('aria-pressed') === 'false');
      await toolbar(page, 'clipboard');
      await page.waitForFunction(() => document.querySelector('#toolbar [data-action=clipboard]').getAttribute('aria-pressed') === 'true');
      await toolbar(page, 'disconnect');
      const shown = await overlayText(page);
      assert.equal(shown.hidden, false);
      assert.equal(shown.title, STRINGS.en.disconnectedTitle);
      await page.click(`#overlay-actions button:has-text("${STRINGS.en.reconnect}")`);
      await waitPlaying(page);
    } finally {
      await context.close();
    }
  });
});

// Firefox ESR as a second browser, driven over WebDriver BiDi: the login
// flow, and the page's own clear text when the host cannot use the offer
// (a Firefox without an H.264 decoder offers none of the PC's codecs).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { STRINGS } from '../../../web/i18n.js';
import { launchFirefox } from './harness.mjs';
import { startHost } from './host.mjs';

const en = STRINGS.en;

// They need the test X server (and PulseAudio) that scripts/test starts.
const skip = process.env.DISPLAY ? false : 'no test X server (DISPLAY is not set)';

describe('firefox', { skip }, () => {
  let host;
  let browser;

  before(async () => {
    host = await startHost();
    browser = await launchFirefox();
  });

  after(async () => {
    if (browser) await browser.close();
    if (host) await host.stop();
  });

  test('logs in from the ticket link and explains an offer the host cannot use', async () => {
    const page = await browser.newPage();
    try {
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.goto(host.ticketUrl());
      await page.waitForFunction(() => !document.querySelector('#auth-form').hidden || /\S/.test(document.querySelector('#overlay-title').textContent), { timeout: 20000 });
      if (await page.$eval('#auth-form', (f) => !f.hidden)) {
        await page.type('#auth-pin', host.pin);
        await page.click('#auth-form button[type=submit]');
      }
      const noDecoder = en.noDecoderTitle;
      await page.waitForFunction((title) => document.querySelector('#overlay-title').textContent === title, { timeout: 20000 }, noDecoder);
      const text = await page.$eval('#overlay-text', (e) => e.textContent);
      assert.ok(text.startsWith(en.noDecoderText.split('(')[0].trim().slice(0, 40)), text);
      assert.match(text, /Invalid SDP offer/);
      // Logged in: the status came with the page or from the host.
      assert.notEqual(await page.$eval('#computer-name', (e) => e.textContent), '');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});

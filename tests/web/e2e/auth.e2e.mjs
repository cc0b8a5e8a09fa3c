// Logging in: the PIN form after the ticket link, a wrong PIN, the locked
// prompt after too many, and the technician console's stored PIN, which
// the page asks for over the console's own channel only.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { STRINGS } from '../../../web/i18n.js';
import { launchChromium, overlayText, waitPlaying } from './harness.mjs';
import { startHost } from './host.mjs';

const en = STRINGS.en;
const VIEWPORT = { width: 1280, height: 720 };

async function pinForm(page, host) {
  await page.goto(host.ticketUrl());
  await page.waitForSelector('#auth-pin', { state: 'visible', timeout: 20000 });
}

async function submitPin(page, pin) {
  await page.fill('#auth-pin', pin);
  await page.click('#auth-form button[type=submit]');
}

// They need the test X server (and PulseAudio) that scripts/test starts.
const skip = process.env.DISPLAY ? false : 'no test X server (DISPLAY is not set)';

describe('login', { skip }, () => {
  let browser;

  before(async () => {
    browser = await launchChromium();
  });

  after(async () => {
    if (browser) await browser.close();
  });

  test('the ticket link asks for the PIN; a wrong one is refused, the right one opens the picture', async () => {
    const host = await startHost();
    const context = await browser.newContext({ viewport: VIEWPORT });
    try {
      const page = await context.newPage();
      await pinForm(page, host);
      assert.equal((await overlayText(page)).title, en.authPinTitle);
      await submitPin(page, '000000');
      await page.waitForFunction(() => document.querySelector('#auth-error').textContent !== '');
      assert.equal((await overlayText(page)).error, 'PIN errato.');
      // Blanks in a typed PIN do not count.
      await submitPin(page, host.pin.replace(/(...)/, '$1 '));
      await waitPlaying(page);
    } finally {
      await context.close();
      await host.stop();
    }
  });

  test('too many wrong PINs show the locked prompt', async () => {
    const host = await startHost();
    const context = await browser.newContext({ viewport: VIEWPORT });
    try {
      const page = await context.newPage();
      await pinForm(page, host);
      for (let i = 0; i < 6; i++) {
        await submitPin(page, `99999${i}`);
        await page.waitForFunction(() => !document.querySelector('#auth-form button').disabled && document.querySelector('#auth-pin').value === '');
      }
      const shown = await overlayText(page);
      assert.equal(shown.title, en.authLockedTitle);
      assert.match(shown.text, /Too many failed attempts|Troppi tentativi/);
      assert.equal(shown.form, true);
    } finally {
      await context.close();
      await host.stop();
    }
  });

  test('inside the console, its stored PIN logs in without the form', async () => {
    const host = await startHost();
    const context = await browser.newContext({ viewport: VIEWPORT });
    try {
      // The console's embedded browser: a host object whose messages are
      // recorded and answered.
      await context.addInitScript((pin) => {
        const listeners = [];
        window.__posted = [];
        window.chrome = window.chrome || {};
        window.chrome.webview = {
          postMessage(m) {
            window.__posted.push(m);
            if (m.type === 'marlune-auth-needed' && m.kind === 'passcode') {
              setTimeout(() => listeners.forEach((fn) => fn({ data: { type: 'marlune-auth', token: pin } })), 50);
            }
          },
          addEventListener(type, fn) {
            if (type === 'message') listeners.push(fn);
          },
        };
        // Window messages from anywhere else are not the console's.
        window.addEventListener('load', () => window.postMessage({ type: 'marlune-auth', token: '000000' }, '*'));
      }, host.pin);
      const page = await context.newPage();
      await page.goto(host.ticketUrl());
      await waitPlaying(page);
      const posted = await page.evaluate(() => window.__posted.map((m) => m.type + (m.kind ? `:${m.kind}` : '')));
      assert.deepEqual(posted.filter((p) => p.startsWith('marlune-auth')), ['marlune-auth-needed:passcode']);
      assert.equal(await page.evaluate(() => document.querySelector('#auth-form').hidden), true);
    } finally {
      await context.close();
      await host.stop();
    }
  });
});

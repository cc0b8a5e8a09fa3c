// Clipboard text both ways between the browser (Chromium's Clipboard API,
// with the page allowed to use it) and the PC's X clipboard (xclip).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { launchChromium, login, run, toolbar, until, waitPlaying } from './harness.mjs';
import { startHost } from './host.mjs';
import { STRINGS } from '../../../web/i18n.js';

const skip = process.env.DISPLAY ? false : 'no test X server (DISPLAY is not set)';

// Puts text on the PC's clipboard; xclip stays to serve it until the
// clipboard changes again.
function copyOnPc(text) {
  const xclip = spawn('xclip', ['-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
  xclip.stdin.end(text);
}

function pcClipboard() {
  try {
    return run('xclip', ['-selection', 'clipboard', '-o'], { timeout: 5000 });
  } catch {
    return null;
  }
}

describe('clipboard', { skip }, () => {
  let host;
  let browser;
  let context;
  let page;

  before(async () => {
    host = await startHost();
    browser = await launchChromium();
    context = await browser.newContext({ viewport: { width: 1280, height: 720 }, permissions: ['clipboard-read', 'clipboard-write'] });
    page = await context.newPage();
    await login(page, host);
    await waitPlaying(page);
  });

  after(async () => {
    if (browser) await browser.close();
    if (host) await host.stop();
  });

  test('text copied on the PC arrives in the browser\'s clipboard', async () => {
    const text = `copied on the PC ${Date.now()} — àéïõü`;
    copyOnPc(text);
    const got = await until(() => page.evaluate(() => navigator.clipboard.readText().catch(() => '')).then((t) => t === text && t), 10000, 200);
    assert.equal(got, text);
  });

  test('the browser\'s clipboard reaches the PC with a paste and with the toolbar', async () => {
    const pasted = `pasted from the browser ${Date.now()}`;
    await page.evaluate((t) => navigator.clipboard.writeText(t), pasted);
    await page.mouse.click(640, 400);
    await page.keyboard.press('Control+KeyV');
    assert.equal(await until(() => pcClipboard() === pasted && pasted, 10000, 200), pasted);

    const sent = `sent with the toolbar ${Date.now()}`;
    await page.evaluate((t) => navigator.clipboard.writeText(t), sent);
    await toolbar(page, 'send-clipboard');
    assert.equal(await until(() => pcClipboard() === sent && sent, 10000, 200), sent);
  });

  // Over the plain http LAN link the page is no secure context: the browser
  // gives it no Clipboard API. The toolbar says what the page needs, and
  // Ctrl+V still carries the clipboard through the paste event.
  test('without the Clipboard API the toolbar asks for it and Ctrl+V still pastes', async () => {
    const insecure = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    try {
      await insecure.addInitScript(() => Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined }));
      const plain = await insecure.newPage();
      await login(plain, host);
      await waitPlaying(plain);
      await toolbar(plain, 'send-clipboard');
      const notices = () => plain.evaluate(() => document.querySelector('#notices').textContent);
      const asked = await until(async () => ((await notices()).includes(STRINGS.en.clipboardPermission) ? 'asked' : null), 10000, 100);
      assert.equal(asked, 'asked', await notices());
      assert.ok(!(await notices()).includes('Cannot read properties'), await notices());

      // The browser's own paste event carries what its clipboard holds (put
      // there by the page of the suite, which may use the API).
      const pasted = `pasted without the API ${Date.now()}`;
      await page.evaluate((t) => navigator.clipboard.writeText(t), pasted);
      await plain.mouse.click(640, 400);
      await plain.keyboard.press('Control+KeyV');
      assert.equal(await until(() => pcClipboard() === pasted && pasted, 10000, 200), pasted);
    } finally {
      await insecure.close();
    }
  });
});

// Files between the browser and the PC: a file uploaded with the file
// panel lands byte-exact, a download by the panel equals the file, and a
// file dropped on the screen goes where the host's drop target says. The
// host runs as an ordinary user here (a root host would act as the
// logged-in user, and the test machine has none), so the folders are theirs.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { chownSync, existsSync, mkdtempSync, readFileSync, rmSync, rmdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, login, run, toolbar, until, waitPlaying } from './harness.mjs';
import { account, startHost } from './host.mjs';

// The PC's path of a local one (the drive table maps C: to /).
const drivePath = (path) => `C:${path.replace(/\//g, '\\')}`;
const USER = 'marlune-test';

// They need the test X server (and PulseAudio) that scripts/test starts.
const skip = process.env.DISPLAY ? false : 'no test X server (DISPLAY is not set)';

describe('file panel', { skip }, () => {
  let host;
  let browser;
  let folder;
  let local;

  before(async () => {
    host = await startHost({ user: USER });
    browser = await launchChromium();
    local = mkdtempSync(join(tmpdir(), 'marlune-e2e-files-'));
    folder = mkdtempSync(join(tmpdir(), 'marlune-e2e-pc-'));
    const { uid, gid } = account(USER);
    chownSync(folder, uid, gid);
  });

  after(async () => {
    if (browser) await browser.close();
    if (host) await host.stop();
    rmSync(local, { recursive: true, force: true });
    rmSync(folder, { recursive: true, force: true });
  });

  // The viewer with the file panel open on the test folder.
  async function openPanel(context) {
    const page = await context.newPage();
    await login(page, host);
    await waitPlaying(page);
    await toolbar(page, 'files');
    await page.waitForSelector('.fs-list tbody tr');
    await page.evaluate((path) => window.__marluneApp.remoteFiles.open(path), drivePath(folder));
    await page.waitForFunction((path) => document.querySelector('.fs-crumbs').textContent.includes(path.split('\\').pop()), drivePath(folder));
    return page;
  }

  test('an upload lands byte-exact and a download equals the file', async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 800 }, acceptDownloads: true });
    try {
      const page = await openPanel(context);
      const bytes = randomBytes(3 * 1024 * 1024 + 17);
      const name = 'résumé 1.bin';
      writeFileSync(join(local, name), bytes);
      await page.setInputFiles('.fs-bar input[type=file]', join(local, name));
      await page.waitForFunction((n) => [...document.querySelectorAll('.fs-list td.name')].some((td) => td.textContent === n), name, { timeout: 20000 });
      assert.ok(readFileSync(join(folder, name)).equals(bytes), 'the uploaded file');

      // Select the row and download it with the panel's button.
      await page.locator('.fs-list td.name', { hasText: name }).click();
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('.fs-bar button:has-text("Download")')]);
      assert.equal(download.suggestedFilename(), name);
      const saved = join(local, 'downloaded.bin');
      await download.saveAs(saved);
      assert.ok(readFileSync(saved).equals(bytes), 'the downloaded file');
    } finally {
      await context.close();
    }
  });

  test('a file dropped on the screen lands where the drop target says (the desktop here)', async () => {
    const desktop = join(run('sh', ['-c', `getent passwd ${USER} | cut -d: -f6`]).trim(), 'Desktop');
    const hadDesktop = existsSync(desktop);
    const name = `dropped ${Date.now()} é.txt`;
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    try {
      const page = await context.newPage();
      await login(page, host);
      await waitPlaying(page);
      // The test X server shows no window under the middle of the screen:
      // the drop target is the desktop.
      await page.evaluate((n) => {
        const dt = new DataTransfer();
        dt.items.add(new File([`dropped bytes of ${n}`], n, { type: 'text/plain' }));
        const stage = document.querySelector('#stage');
        const r = stage.getBoundingClientRect();
        for (const type of ['dragover', 'drop']) {
          stage.dispatchEvent(new DragEvent(type, { dataTransfer: dt, clientX: r.width / 2, clientY: r.height / 2, bubbles: true, cancelable: true }));
        }
      }, name);
      const file = join(desktop, name);
      assert.ok(await until(() => existsSync(file), 10000), `${file} exists`);
      assert.equal(readFileSync(file, 'utf8'), `dropped bytes of ${name}`);
      assert.match(await page.textContent('#transfer-list'), new RegExp(name));
    } finally {
      await context.close();
      rmSync(join(desktop, name), { force: true });
      if (!hadDesktop) rmdirSync(desktop, { recursive: false });
    }
  });
});

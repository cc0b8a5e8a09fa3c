// scripts/run as a newcomer runs it, from a fresh clone on a machine
// without a display: what it prints is what a newcomer can use, the link
// and the PIN log a browser in, the desktop it makes has a user logged on
// as a display manager records one, and files go both ways as that user's.
// The clone runs the build the suite made (MARLUNE_BUILD_DIR) rather than
// building Release again.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, run, sleep, toolbar, until, waitPlaying } from '../web/e2e/harness.mjs';
import { freePort } from '../web/e2e/host.mjs';

const SOURCE = new URL('../../', import.meta.url).pathname;
const BINARY_DIR = process.env.MARLUNE_BINARY_DIR || join(SOURCE, 'build/test');
const USER = 'marlune-desktop';
// scripts/run with a build made already is up within this time on a loaded
// machine (the relay, the X server, PulseAudio, the host's registration).
const START_TIMEOUT_MS = 120000;
// What the shell that started scripts/run leaves out, so that it makes the
// desktop of its own as on a machine without a display.
const DESKTOP_VARIABLES = /^(DISPLAY|XAUTHORITY|PULSE_SERVER|MARLUNE_PULSE_DIR|MARLUNE_XORG_.*|MARLUNE_PULSE_USER)$/;

const skip = process.getuid() !== 0 ? 'scripts/run makes an account and an X server: it runs as root' : false;

// Runs a shell command as the desktop's user; its output.
const asUser = (command) => run('runuser', ['-u', USER, '--', 'sh', '-c', command]);
const homeOf = (user) => run('sh', ['-c', `getent passwd ${user} | cut -d: -f6`]).trim();

describe('scripts/run on a fresh clone', { skip }, () => {
  let dir;
  let child;
  let out = '';
  let exited = null;
  let apiPort;
  let browser;
  let banner;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'marlune-newcomer-'));
    // The run's state lives in the clone; the desktop's user reaches its
    // own folder there, as in a checkout others can enter.
    chmodSync(dir, 0o755);
    const clone = join(dir, 'marlune');
    const head = run('git', ['-C', SOURCE, 'rev-parse', 'HEAD']).trim();
    run('git', ['clone', '--quiet', '--no-checkout', SOURCE, clone]);
    run('git', ['-C', clone, 'checkout', '--quiet', head]);

    apiPort = await freePort();
    const directPort = await freePort();
    const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !DESKTOP_VARIABLES.test(k)));
    Object.assign(env, { MARLUNE_BUILD_DIR: BINARY_DIR, MARLUNE_API_PORT: String(apiPort), MARLUNE_DIRECT_PORT: String(directPort) });
    child = spawn('bash', [join(clone, 'scripts/run')], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('exit', (code) => (exited = code));
    const up = await until(() => exited !== null || /^ {2}PIN: \d+$/m.test(out), START_TIMEOUT_MS, 200);
    assert.ok(up && exited === null, `scripts/run came up:\n${out}`);
    // Its last lines come right after the PIN.
    await until(() => /marlune status\n/.test(out), 5000);
    banner = out;
    browser = await launchChromium();
  });

  after(async () => {
    if (browser) await browser.close();
    if (child && exited === null) {
      child.kill('SIGTERM');
      await until(() => exited !== null, 60000, 200);
    }
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('it prints the link, the PIN, how to get a new link and the console command, and no loopback page', () => {
    const link = /^ {4}(http:\/\/\S+\/\?ticket=\S+)$/m.exec(banner);
    assert.ok(link, banner);
    assert.match(banner, /^ {2}PIN: \d{6}$/m);
    assert.match(banner, /scripts\/run ticket/);
    assert.match(banner, /apps\/marlune status$/m);
    assert.doesNotMatch(banner, /127\.0\.0\.1:\d+\/?\s*$/m, 'a loopback address that a browser cannot use');
    assert.doesNotMatch(banner, new RegExp(`:${apiPort}\\b`), "the host's loopback port");
  });

  test("its desktop's user is logged on there as a display manager records it", () => {
    const display = /started an X server on (:\d+)/.exec(banner);
    assert.ok(display, banner);
    const who = run('who');
    assert.match(who, new RegExp(`^${USER}\\s+${display[1]}\\s.*\\(${display[1]}\\)$`, 'm'), who);
  });

  test("the link and PIN log in, and files go both ways as the desktop user's", async () => {
    const link = /^ {4}(http:\/\/\S+\/\?ticket=\S+)$/m.exec(banner)[1];
    const pin = /^ {2}PIN: (\d+)$/m.exec(banner)[1];
    const display = /started an X server on (:\d+)/.exec(banner)[1];
    const home = homeOf(USER);
    const stamp = `${process.pid}-${Date.now()}`;
    const sent = `sent ${stamp}.txt`;
    const copied = join(home, 'Desktop', `copied-${stamp}.txt`);
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, acceptDownloads: true });
    try {
      const page = await context.newPage();
      await page.goto(link);
      await page.waitForSelector('#auth-pin', { state: 'visible', timeout: 20000 });
      await page.fill('#auth-pin', pin);
      await page.click('#auth-form button[type=submit]');
      await waitPlaying(page, 30000);

      // Over the printed http link to the LAN address the page is no secure
      // context: "Send clipboard" says what the browser needs, not a script error.
      if (!(await page.evaluate(() => window.isSecureContext))) {
        await toolbar(page, 'send-clipboard');
        const notices = () => page.evaluate(() => document.querySelector('#notices').textContent);
        const asked = await until(async () => (await notices()).includes('Allow this page to read the clipboard'), 10000);
        assert.ok(asked && !(await notices()).includes('Cannot read properties'), await notices());
      }

      // A file sent to the PC lands in the user's Downloads, the user's own.
      await page.evaluate((name) => window.__marluneApp.transfers.uploadFiles([{ file: new File([`bytes of ${name}`], name), relativePath: '', directory: false }], { destination: 'downloads' }), sent);
      const landed = join(home, 'Downloads', sent);
      assert.ok(await until(() => existsSync(landed), 10000), `${landed} exists`);
      assert.equal(asUser(`cat '${landed}'`), `bytes of ${sent}`);
      assert.equal(run('stat', ['-c', '%U', landed]).trim(), USER);

      // The file panel browses the PC as that user: the Downloads folder
      // lists, with the file just sent in it.
      await toolbar(page, 'files');
      await page.waitForSelector('.fs-list tbody tr', { timeout: 15000 });
      await page.evaluate((path) => window.__marluneApp.remoteFiles.open(path), `C:${join(home, 'Downloads').replace(/\//g, '\\')}`);
      await page.waitForFunction((n) => [...document.querySelectorAll('.fs-list td.name')].some((td) => td.textContent === n), sent, { timeout: 15000 });
      await toolbar(page, 'files');

      // Files pasted from the browser reach the PC's clipboard as files the
      // user's programs can open.
      const pasted = `pasted ${stamp}.txt`;
      await page.evaluate((name) => window.__marluneApp.transfers.sendContent({ files: [new File([`bytes of ${name}`], name)] }), pasted);
      const list = await until(() => {
        const uris = asUser(`DISPLAY=${display} xclip -selection clipboard -t text/uri-list -o 2>/dev/null || true`);
        return uris.includes('file://') && uris;
      }, 10000);
      assert.ok(list, 'a file list on the clipboard');
      const root = decodeURIComponent(/file:\/\/(\S+)/.exec(list)[1]);
      assert.equal(asUser(`if [ -d "${root}" ]; then cat "${root}"/*; else cat "${root}"; fi`), `bytes of ${pasted}`);

      // A file the user copies on the PC, private to them, is offered to the
      // technician and downloads whole.
      asUser(`umask 077; printf 'copied on the PC' > '${copied}'`);
      spawn('sh', ['-c', `printf 'file://${copied.replace(/ /g, '%20')}\\r\\n' | runuser -u ${USER} -- env DISPLAY=${display} xclip -selection clipboard -t text/uri-list -i`], { stdio: 'ignore', detached: true }).unref();
      const offer = page.locator('.notice', { hasText: `copied-${stamp}` }).locator('button', { hasText: 'Download' });
      await offer.waitFor({ timeout: 15000 });
      const [download] = await Promise.all([page.waitForEvent('download'), offer.click()]);
      const saved = join(dir, 'downloaded.txt');
      await download.saveAs(saved);
      assert.equal(readFileSync(saved, 'utf8'), 'copied on the PC');
      await sleep(500);
      await page.screenshot({ path: join(BINARY_DIR, 'run_newcomer.png') });
    } finally {
      await context.close();
      rmSync(join(home, 'Downloads', sent), { force: true });
      rmSync(copied, { force: true });
    }
  });

  test('it stops cleanly on SIGTERM, the login record removed with the desktop', async () => {
    const display = /started an X server on (:\d+)/.exec(banner)[1];
    child.kill('SIGTERM');
    assert.ok(await until(() => exited !== null, 60000, 200), out);
    assert.match(out, /run: the host stopped/);
    assert.doesNotMatch(run('who'), new RegExp(`\\(${display}\\)`));
  });
});

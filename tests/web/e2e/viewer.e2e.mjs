// The browser client against the real host on the test X server and
// PulseAudio: login, picture, pointer, keys, typed text, sound, displays,
// modes, the first-frame watchdog, and what the page shows on its own.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  audioPeak, EventWindow, launchChromium, login, near, overlayText, pagePoint, PATTERNS, pointer,
  restoreLayout, run, sleep, TestPatterns, toolbar, until, videoColour, waitPlaying,
} from './harness.mjs';
import { startHost } from './host.mjs';
import { STRINGS } from '../../../web/i18n.js';
import { H264_LEVELS } from '../../../web/codec.js';

const VIEWPORT = { width: 1280, height: 720 };

// Opens the ticket link, gives the PIN when the host asks for it, and
// waits for the picture.
async function openViewer(browser, host, { path = '', context = null } = {}) {
  const ctx = context || (await browser.newContext({ viewport: VIEWPORT }));
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.errors = errors;
  await login(page, host, path);
  await waitPlaying(page);
  return page;
}

// Runs fn with a logged-in viewer page; its browser context always closes,
// so a failed test leaves no connections to the host behind.
async function withViewer(browser, host, fn, options = {}) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  try {
    const page = await openViewer(browser, host, { ...options, context });
    await fn(page);
  } finally {
    await context.close();
  }
}

// How much of the picture (sampled on a grid) has each pattern colour.
async function patternShare(page, pattern) {
  let bg = 0;
  let fg = 0;
  let n = 0;
  for (let y = 0.05; y < 1; y += 0.1) {
    for (let x = 0.05; x < 1; x += 0.1) {
      const c = await videoColour(page, x, y);
      n++;
      if (near(c, pattern.bg)) bg++;
      if (near(c, pattern.fg)) fg++;
    }
  }
  return { bg: bg / n, fg: fg / n };
}

// They need the test X server (and PulseAudio) that scripts/test starts.
const skip = process.env.DISPLAY ? false : 'no test X server (DISPLAY is not set)';

describe('viewer', { skip }, () => {
  let host;
  let browser;
  const patterns = new TestPatterns();

  before(async () => {
    restoreLayout();
    await patterns.show();
    host = await startHost();
    browser = await launchChromium();
  });

  after(async () => {
    if (browser) await browser.close();
    if (host) await host.stop();
    patterns.stop();
    restoreLayout();
  });

  test('the ticket link logs in and the picture plays the test pattern', async () => {
    await withViewer(browser, host, async (page) => {
        const t1 = await page.evaluate(() => document.querySelector('#video').currentTime);
        await sleep(1000);
        const t2 = await page.evaluate(() => document.querySelector('#video').currentTime);
        assert.ok(t2 > t1, `currentTime ${t1} -> ${t2}`);
        const size = await page.evaluate(() => [document.querySelector('#video').videoWidth, document.querySelector('#video').videoHeight]);
        assert.deepEqual(size, [1920, 1080]);
        const share = await patternShare(page, PATTERNS.DUMMY0);
        assert.ok(share.bg > 0.4 && share.fg > 0.1, `the first monitor's pattern: ${JSON.stringify(share)}`);
        assert.deepEqual(page.errors, []);
    });
  });

  test('the answer\'s H.264 level carries the picture the host sends', async () => {
    const context = await browser.newContext({ viewport: VIEWPORT });
    try {
      const page = await context.newPage();
      const answers = [];
      page.on('response', (r) => r.url().endsWith('/api/offer') && r.ok() && answers.push(r.json()));
      await login(page, host);
      await waitPlaying(page);
      const answer = await answers.at(-1);
      const plid = /profile-level-id=([0-9a-f]{6})/i.exec(answer.sdp)[1];
      const entry = H264_LEVELS.find(([level]) => level === parseInt(plid.slice(4), 16));
      const [width, height] = await page.evaluate(() => [document.querySelector('#video').videoWidth, document.querySelector('#video').videoHeight]);
      const macroblocks = Math.ceil(width / 16) * Math.ceil(height / 16);
      assert.ok(entry && entry[1] >= macroblocks, `profile-level-id=${plid} for ${width}x${height} (${macroblocks} macroblocks)`);
    } finally {
      await context.close();
    }
  });

  test('a browser that verifies no level gets a picture its level 3.1 decoder takes', async () => {
    // Without MediaCapabilities the page raises no level: every H.264 entry
    // of the offer stays at level 3.1 (3,600 macroblocks a frame, 108,000 a
    // second), and the host shrinks the 1920x1080 desktop to fit.
    const context = await browser.newContext({ viewport: VIEWPORT });
    try {
      await context.addInitScript(() => {
        Object.defineProperty(Navigator.prototype, 'mediaCapabilities', { get: () => undefined });
        const Native = RTCPeerConnection;
        window.__pcs = [];
        window.RTCPeerConnection = function (config) {
          const pc = new Native(config);
          window.__pcs.push(pc);
          return pc;
        };
        window.RTCPeerConnection.prototype = Native.prototype;
      });
      const page = await context.newPage();
      const offers = [];
      const answers = [];
      page.on('request', (r) => r.url().endsWith('/api/offer') && offers.push(JSON.parse(r.postData())));
      page.on('response', (r) => r.url().endsWith('/api/offer') && r.ok() && answers.push(r.json()));
      await login(page, host);
      await waitPlaying(page);
      const offer = offers.at(-1);
      assert.deepEqual([...offer.sdp.matchAll(/profile-level-id=[0-9a-f]{4}([0-9a-f]{2})/gi)].map((m) => m[1].toLowerCase()).filter((l) => l !== '1f'), [], 'the offer kept level 3.1');
      const plid = /profile-level-id=([0-9a-f]{6})/i.exec((await answers.at(-1)).sdp)[1];
      assert.equal(plid.slice(4).toLowerCase(), '1f', `answered ${plid}`);
      const stats = await until(() => page.evaluate(async () => {
        for (const pc of window.__pcs) {
          for (const s of (await pc.getStats()).values()) {
            if (s.type === 'inbound-rtp' && s.kind === 'video' && s.frameWidth) return { width: s.frameWidth, height: s.frameHeight };
          }
        }
        return null;
      }), 10000);
      assert.ok(stats, 'the page decoded frames');
      const [, maxFs, maxMbps] = H264_LEVELS.find(([level]) => level === 31);
      const macroblocks = Math.ceil(stats.width / 16) * Math.ceil(stats.height / 16);
      const detail = `${stats.width}x${stats.height} (${macroblocks} macroblocks) at ${offer.fps} fps`;
      assert.ok(macroblocks <= maxFs && macroblocks * offer.fps <= maxMbps, detail);
      assert.ok(Math.abs(stats.width / stats.height - 1920 / 1080) < 0.01, `the desktop's shape: ${detail}`);
      assert.ok(macroblocks * offer.fps > maxMbps * 0.95 || macroblocks > maxFs * 0.95, `no smaller than the level needs: ${detail}`);
      const video = await page.evaluate(() => [document.querySelector('#video').videoWidth, document.querySelector('#video').videoHeight]);
      assert.deepEqual(video, [stats.width, stats.height]);
      assert.deepEqual(page.errors || [], []);
    } finally {
      await context.close();
    }
  });

  test('a second browser profile on the same PC gets the page while the first keeps its own', async () => {
    // Each profile opens its own connections (a page loads its modules in
    // parallel) and keeps them alive: together they pass the share of one
    // address, and the first profile's idle ones make room.
    const first = await browser.newContext({ viewport: VIEWPORT });
    const second = await browser.newContext({ viewport: VIEWPORT });
    try {
      const a = await openViewer(browser, host, { context: first });
      const b = await openViewer(browser, host, { context: second });
      assert.deepEqual(b.errors, []);
      const t1 = await a.evaluate(() => document.querySelector('#video').currentTime);
      await sleep(1000);
      assert.ok((await a.evaluate(() => document.querySelector('#video').currentTime)) > t1, 'the first profile still plays');
    } finally {
      await first.close();
      await second.close();
    }
  });

  test('the page may not be framed by another site', async () => {
    for (const path of ['/', '/display/DISPLAY2']) {
      const response = await fetch(host.origin + path);
      assert.equal(response.headers.get('x-frame-options'), 'DENY', path);
      assert.equal(response.headers.get('content-security-policy'), "frame-ancestors 'none'", path);
    }
  });

  test('pointer moves and clicks reach the PC', async () => {
    const window = new EventWindow({ x: 200, y: 200, width: 600, height: 400 });
    await window.ready();
    try {
      await withViewer(browser, host, async (page) => {
        const p = await pagePoint(page, 480 / 1919, 540 / 1079);
        await page.mouse.move(p.x, p.y);
        const seen = await until(() => {
          const at = pointer();
          return Math.abs(at.x - 480) <= 1 && Math.abs(at.y - 540) <= 1 ? at : null;
        }, 5000);
        assert.ok(seen, `pointer at ${JSON.stringify(pointer())}`);
        const c = await pagePoint(page, 400 / 1919, 300 / 1079);
        await page.mouse.click(c.x, c.y);
        const clicks = await until(() => window.buttons().length > 0 && window.buttons(), 5000);
        assert.ok(clicks, 'the window saw a click');
        assert.equal(clicks[0].button, 1);
        assert.ok(Math.abs(clicks[0].x - 400) <= 1 && Math.abs(clicks[0].y - 300) <= 1, JSON.stringify(clicks[0]));
        await page.mouse.click(c.x, c.y, { button: 'right' });
        assert.ok(await until(() => window.buttons().some((b) => b.button === 3), 5000), 'right button');
      });
    } finally {
      window.stop();
    }
  });

  test('keys and typed text arrive in the window under the pointer', async () => {
    const window = new EventWindow({ x: 200, y: 200, width: 600, height: 400 });
    await window.ready();
    try {
      await withViewer(browser, host, async (page) => {
        const c = await pagePoint(page, 500 / 1919, 400 / 1079);
        await page.mouse.click(c.x, c.y);
        // Keys travel as keys: Shift makes the capital.
        await page.keyboard.down('Shift');
        await page.keyboard.press('KeyH');
        await page.keyboard.up('Shift');
        await page.keyboard.type('ello');
        assert.equal(await until(() => window.text() === 'Hello' && 'Hello', 5000), 'Hello', JSON.stringify(window.text()));
        // Text typed through the dialog comes out as characters, through the
        // PC's layout.
        await toolbar(page, 'type-text');
        await page.fill('.type-text-dialog textarea', ', Wörld! €');
        await page.click('.type-text-dialog button[type=submit]');
        await page.mouse.move(c.x, c.y);
        const want = 'Hello, Wörld! €';
        assert.equal(await until(() => window.text() === want && want, 8000), want, JSON.stringify(window.text()));
      });
    } finally {
      window.stop();
    }
  });

  test('sound plays with the tone', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'marlune-tone-'));
    const wav = join(dir, 'tone.wav');
    run('sox', ['-n', '-r', '48000', '-c', '2', wav, 'synth', '30', 'sine', '440', 'vol', '0.5']);
    const tone = spawn('paplay', [wav], { stdio: 'ignore' });
    try {
      await withViewer(browser, host, async (page) => {
        await toolbar(page, 'audio');
        const peak = await until(async () => {
          const p = await audioPeak(page);
          return Math.abs(p.hz - 440) < 15 && p.db > -60 ? p : null;
        }, 10000, 200);
        assert.ok(peak, 'a 440 Hz tone in the received sound');
        assert.equal(await page.getAttribute('[data-action=audio]', 'aria-pressed'), 'true');
        // The host sends sound and picture as two streams; the picture stays.
        const video = () => page.evaluate(() => {
          const v = document.querySelector('#video');
          return { time: v.currentTime, size: [v.videoWidth, v.videoHeight], tracks: v.srcObject ? v.srcObject.getTracks().map((t) => t.kind).sort() : [] };
        });
        const v1 = await video();
        await sleep(1000);
        const v2 = await video();
        assert.deepEqual(v2.tracks, ['audio', 'video']);
        assert.deepEqual(v2.size, [1920, 1080]);
        assert.ok(v2.time > v1.time, `currentTime ${v1.time} -> ${v2.time}`);
        const share = await patternShare(page, PATTERNS.DUMMY0);
        assert.ok(share.bg > 0.4 && share.fg > 0.1, `the first monitor's pattern: ${JSON.stringify(share)}`);
      });
    } finally {
      tone.kill();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the display menu switches to the second monitor', async () => {
    await withViewer(browser, host, async (page) => {
      await toolbar(page, 'displays');
      await page.waitForSelector('#display-menu .display-choice');
      const choices = await page.$$eval('#display-menu .display-choice', (l) => l.map((e) => e.textContent));
      assert.equal(choices.length, 2, choices.join(' / '));
      await page.click('#display-menu .display-choice >> nth=1');
      await page.waitForFunction(() => document.querySelector('#video').videoWidth === 1280 && document.querySelector('#video').videoHeight === 1024, null, { timeout: 10000 });
      const share = await until(async () => {
        const s = await patternShare(page, PATTERNS.DUMMY1);
        return s.bg > 0.4 && s.fg > 0.1 && s;
      }, 5000);
      assert.ok(share, 'the second monitor\'s pattern');
      // The choice is remembered for the next visit.
      assert.equal(await page.evaluate(() => localStorage.getItem('marlune.lastDisplay')), 'DISPLAY2');
    });
  });

  test('a mode chosen in the display menu reaches xrandr, and so does the restore', async () => {
    const mode = () => (/^DUMMY0 connected (?:primary )?(\d+x\d+)/m.exec(run('xrandr', ['--current'])) || [])[1];
    try {
      await withViewer(browser, host, async (page) => {
        await toolbar(page, 'displays');
        await page.locator('#display-menu .mode-choice', { hasText: /^1280 × 720$/ }).click();
        assert.equal(await until(() => mode() === '1280x720' && mode(), 10000), '1280x720');
        await page.waitForFunction(() => document.querySelector('#video').videoWidth === 1280, null, { timeout: 10000 });
        await toolbar(page, 'displays');
        await page.locator('#display-menu .menu-item', { hasText: STRINGS.en.restoreResolution }).click();
        assert.equal(await until(() => mode() === '1920x1080' && mode(), 10000), '1920x1080');
      });
    } finally {
      restoreLayout();
    }
  });

  test('without a first frame: a keyframe request, then up to two reconnections, then the connection is lost', async () => {
    const context = await browser.newContext({ viewport: VIEWPORT });
    try {
      // The page drops every encoded picture before its decoder, so it
      // decodes nothing, as from a host that sends no video; it logs when
      // each connection comes up and what it says on its control channel.
      await context.addInitScript(() => {
        window.__events = [];
        const log = (what) => window.__events.push([what, performance.now()]);
        const Native = RTCPeerConnection;
        window.RTCPeerConnection = function (config) {
          const pc = new Native({ ...(config || {}), encodedInsertableStreams: true });
          log('peer');
          pc.addEventListener('connectionstatechange', () => pc.connectionState === 'connected' && log('connected'));
          pc.addEventListener('track', (e) => {
            if (e.track.kind !== 'video') return;
            const { readable, writable } = e.receiver.createEncodedStreams();
            readable.pipeTo(new WritableStream({ write() {} })).catch(() => {});
            writable.getWriter();
          });
          return pc;
        };
        window.RTCPeerConnection.prototype = Native.prototype;
        const send = RTCDataChannel.prototype.send;
        RTCDataChannel.prototype.send = function (data) {
          if (data === 'request-keyframe') log('keyframe');
          return send.call(this, data);
        };
      });
      const page = await context.newPage();
      await login(page, host);
      await page.waitForFunction(() => /lost/i.test(document.querySelector('#overlay-title').textContent), null, { timeout: 40000 });
      const events = await page.evaluate(() => window.__events);
      const kinds = events.map((e) => e[0]);
      assert.deepEqual(kinds, ['peer', 'connected', 'keyframe', 'peer', 'connected', 'keyframe', 'peer', 'connected', 'keyframe'], kinds.join(' '));
      const at = (kind, n) => events.filter((e) => e[0] === kind)[n][1];
      const slack = 500;
      for (let n = 0; n < 3; n++) {
        const wait = at('keyframe', n) - at('connected', n);
        assert.ok(Math.abs(wait - 1500) < slack, `keyframe request ${n} after ${wait} ms`);
      }
      for (const [n, want] of [[0, 2500], [1, 4500]]) {
        const wait = at('peer', n + 1) - at('keyframe', n);
        assert.ok(Math.abs(wait - want) < slack, `reconnection ${n + 1} after ${wait} ms`);
      }
      assert.equal((await overlayText(page)).hidden, false);
    } finally {
      await context.close();
    }
  });

  test('the settings panel shows the display\'s preferences and keeps them for the next visit', async () => {
    await withViewer(browser, host, async (page) => {
      const values = () =>
        page.evaluate(() => Object.fromEntries([...document.querySelectorAll('[data-section=settings] [data-pref]')].map((e) => [e.dataset.pref, e.type === 'checkbox' ? e.checked : e.value])));
      const openSettings = async () => {
        await toolbar(page, 'settings');
        await page.waitForSelector('[data-section=settings]:not([hidden])');
      };
      await openSettings();
      assert.deepEqual(await values(), { codec: 'auto', fps: 'auto', dataSaver: false, audio: false, hud: false, view: 'fit', touch: 'trackpad' });
      await page.check('[data-section=settings] [data-pref=hud]');
      await page.selectOption('[data-section=settings] [data-pref=fps]', '30');
      await page.waitForFunction(() => !document.querySelector('#hud').hidden);
      await page.reload();
      await waitPlaying(page);
      await openSettings();
      const again = await values();
      assert.deepEqual([again.hud, again.fps, again.codec], [true, '30', 'auto']);
      assert.equal(await page.evaluate(() => document.querySelector('#hud').hidden), false);
    });
  });

  test('a second tab on the same display takes the session over, and the first can take it back', async () => {
    const context = await browser.newContext({ viewport: VIEWPORT });
    const moved = (page) => page.waitForFunction((title) => document.querySelector('#overlay-title').textContent === title && !document.querySelector('#overlay').hidden, STRINGS.en.movedTitle, { timeout: 10000 });
    try {
      const first = await openViewer(browser, host, { context });
      const second = await context.newPage();
      await second.goto(`${host.origin}/`);
      await waitPlaying(second);
      await moved(first);
      assert.equal(await first.evaluate(() => window.__marluneApp.session.sessionId), '', 'the first tab ended its session');
      await first.click('#overlay-actions button.primary');
      await waitPlaying(first);
      await moved(second);
    } finally {
      await context.close();
    }
  });

  test('a computer name with markup shows as text', { skip: process.getuid() === 0 ? false : 'naming the host in a namespace of its own needs root' }, async () => {
    // No dot: the name shown is the host name up to its first dot.
    const name = '<img src=x onerror=__injected=1><b>PC</b>';
    const other = await startHost({ name });
    try {
      await withViewer(browser, other, async (page) => {
        const shown = await page.evaluate(() => ({
          text: document.querySelector('#computer-name').textContent,
          children: document.querySelector('#computer-name').children.length,
          title: document.title,
          injected: window.__injected === 1,
        }));
        assert.deepEqual(shown, { text: name, children: 0, title: `${name} – Marlune`, injected: false });
      });
    } finally {
      await other.stop();
    }
  });

  test('a host restarted under the page: the page reconnects by its schedule and plays again', async () => {
    const context = await browser.newContext({ viewport: VIEWPORT });
    try {
      const page = await openViewer(browser, host, { context });
      const offers = [];
      const t0 = Date.now();
      page.on('request', (r) => r.url().endsWith('/api/offer') && offers.push({ at: Date.now() - t0, request: r }));
      // Down long enough for the page to notice and to fail a few times.
      const restarted = host.restart({ downMs: 12000 });
      await page.waitForFunction((title) => document.querySelector('#overlay-title').textContent === title, STRINGS.en.reconnectingTitle, { timeout: 20000 });
      await restarted;
      await waitPlaying(page, 60000);
      const failed = await Promise.all(offers.map(async (o) => ((await o.request.response()) ? 'answered' : 'failed')));
      assert.equal(failed.at(-1), 'answered');
      assert.ok(failed.filter((f) => f === 'failed').length >= 3, failed.join(' '));
      // While the host was down the attempts followed the schedule: the
      // first 250 ms after the lost connection, then 500, 1000 and 2000 ms
      // after each failed one (which fail at once).
      const gaps = offers.slice(1, 4).map((o, i) => o.at - offers[i].at);
      [500, 1000, 2000].forEach((want, i) => assert.ok(Math.abs(gaps[i] - want) < 200, `gap ${i}: ${gaps[i]} ms (${gaps.join(', ')})`));
      const t1 = await page.evaluate(() => document.querySelector('#video').currentTime);
      await sleep(1000);
      assert.ok((await page.evaluate(() => document.querySelector('#video').currentTime)) > t1);
    } finally {
      await context.close();
    }
  });
});

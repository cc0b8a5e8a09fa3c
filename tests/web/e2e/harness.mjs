// What the browser tests of the client share: the browsers (Debian's
// Chromium through playwright-core, Firefox ESR over WebDriver BiDi through
// puppeteer-core), the test X server's screen and pointer, a window that
// logs the keys and clicks it gets, and helpers that read the page.

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const require = createRequire(new URL('../../node/package.json', import.meta.url));

export const CHROMIUM = process.env.MARLUNE_CHROMIUM || '/usr/bin/chromium';
export const FIREFOX = process.env.MARLUNE_FIREFOX || '/usr/bin/firefox-esr';

// Flags that keep Chromium off the network and let sound play unprompted.
const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
];

export async function launchChromium() {
  const { chromium } = require('playwright-core');
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

// Firefox with a fresh profile and nothing that reaches out.
export async function launchFirefox() {
  const puppeteer = require('puppeteer-core');
  const profile = mkdtempSync(join(tmpdir(), 'marlune-firefox-'));
  const browser = await puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath: FIREFOX,
    headless: true,
    userDataDir: profile,
    extraPrefsFirefox: {
      'app.update.enabled': false,
      'browser.shell.checkDefaultBrowser': false,
      'datareporting.policy.dataSubmissionEnabled': false,
      'network.captive-portal-service.enabled': false,
      'network.connectivity-service.enabled': false,
      'media.gmp-manager.updateEnabled': false,
      'extensions.update.enabled': false,
      'browser.safebrowsing.downloads.remote.enabled': false,
    },
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

export function run(command, args, options = {}) {
  return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options });
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls until fn gives something truthy; that value, or the last one.
export async function until(fn, timeoutMs = 10000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let value;
  do {
    value = await fn();
    if (value) return value;
    await sleep(stepMs);
  } while (Date.now() < end);
  return value;
}

// The test X server's monitors: [{name, width, height, x, y}].
export function monitors() {
  const out = run('xrandr', ['--listmonitors']);
  return [...out.matchAll(/^\s*\d+: [+*]*(\S+) (\d+)\/\d+x(\d+)\/\d+\+(\d+)\+(\d+)/gm)].map((m) => ({
    name: m[1],
    width: Number(m[2]),
    height: Number(m[3]),
    x: Number(m[4]),
    y: Number(m[5]),
  }));
}

// The layout every test starts from and goes back to: DUMMY0 1920x1080 at
// the origin, DUMMY1 1280x1024 to its right, the others off.
export function restoreLayout() {
  const off = [];
  for (let i = 2; i < 16; i++) off.push('--output', `DUMMY${i}`, '--off');
  run('xrandr', off);
  run('xrandr', ['--output', 'DUMMY0', '--mode', '1920x1080', '--pos', '0x0', '--rotate', 'normal', '--primary']);
  try {
    run('xrandr', ['--addmode', 'DUMMY1', '1280x1024']);
  } catch {
    // already there
  }
  run('xrandr', ['--output', 'DUMMY1', '--mode', '1280x1024', '--pos', '1920x0', '--rotate', 'normal']);
}

export function pointer() {
  const m = /x:(-?\d+) y:(-?\d+)/.exec(run('xdotool', ['getmouselocation']));
  return { x: Number(m[1]), y: Number(m[2]) };
}

// Each monitor shows a pattern of its own colours (xlogo's cross on a
// background), so the picture tells which one the stream shows.
export const PATTERNS = {
  DUMMY0: { bg: [0xc0, 0x20, 0x20], fg: [0x20, 0x20, 0xc0] },
  DUMMY1: { bg: [0x20, 0xa0, 0x20], fg: [0xe0, 0xe0, 0x20] },
};

const hex = (c) => `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`;

export class TestPatterns {
  constructor() {
    this.windows = [];
  }

  show() {
    for (const m of monitors()) {
      const p = PATTERNS[m.name];
      if (!p) continue;
      this.windows.push(spawn('xlogo', ['-geometry', `${m.width}x${m.height}+${m.x}+${m.y}`, '-bg', hex(p.bg), '-fg', hex(p.fg)], { stdio: 'ignore' }));
    }
    return sleep(500);
  }

  stop() {
    for (const w of this.windows) w.kill();
    this.windows = [];
  }
}

// A window that logs what reaches it: the text of each key press and the
// buttons pressed in it, from xev's report.
export class EventWindow {
  constructor({ x = 200, y = 200, width = 600, height = 400 } = {}) {
    this.rect = { x, y, width, height };
    this.out = '';
    this.proc = spawn('xev', ['-geometry', `${width}x${height}+${x}+${y}`, '-event', 'keyboard', '-event', 'button', '-event', 'mouse'], { stdio: ['ignore', 'pipe', 'ignore'] });
    this.proc.stdout.on('data', (d) => (this.out += d));
  }

  ready() {
    return until(() => /MapNotify|Expose|EnterNotify|FocusIn/.test(this.out) || this.out.length > 0, 5000).then(() => sleep(200));
  }

  text() {
    return [...this.out.matchAll(/KeyPress event[\s\S]*?XLookupString gives \d+ bytes: (?:\([0-9a-f ]+\) "(.*?)")?/g)].map((m) => m[1] || '').join('');
  }

  buttons() {
    return [...this.out.matchAll(/ButtonPress event[\s\S]*?\((-?\d+),(-?\d+)\), root:\((-?\d+),(-?\d+)\),[\s\S]*?button (\d+)/g)].map((m) => ({ x: Number(m[3]), y: Number(m[4]), button: Number(m[5]) }));
  }

  motions() {
    return (this.out.match(/MotionNotify/g) || []).length;
  }

  stop() {
    this.proc.kill();
  }
}

// --- The viewer page ---

// Opens a ticket link (at path, when given) and gives the PIN when the host
// asks for it.
export async function login(page, host, path = '') {
  const url = new URL(host.ticketUrl());
  if (path) url.pathname = path;
  await page.goto(url.href);
  await page.waitForFunction(() => document.querySelector('#overlay').hidden || !document.querySelector('#auth-form').hidden, null, { timeout: 20000 });
  if (await page.isVisible('#auth-pin')) {
    await page.fill('#auth-pin', host.pin);
    await page.click('#auth-form button[type=submit]');
  }
}

export async function waitPlaying(page, timeoutMs = 20000) {
  await page.waitForFunction(() => document.querySelector('#overlay').hidden && document.querySelector('#video').currentTime > 0, null, { timeout: timeoutMs });
}

export function overlayText(page) {
  return page.evaluate(() => ({
    hidden: document.querySelector('#overlay').hidden,
    title: document.querySelector('#overlay-title').textContent,
    text: document.querySelector('#overlay-text').textContent,
    form: !document.querySelector('#auth-form').hidden,
    error: document.querySelector('#auth-error').textContent,
  }));
}

// The colour of the picture at fractions of its width and height.
export function videoColour(page, fx, fy) {
  return page.evaluate(
    ([x, y]) => {
      const v = document.querySelector('#video');
      const c = document.createElement('canvas');
      c.width = v.videoWidth;
      c.height = v.videoHeight;
      const g = c.getContext('2d', { willReadFrequently: true });
      g.drawImage(v, 0, 0);
      return Array.from(g.getImageData(Math.floor(x * (v.videoWidth - 1)), Math.floor(y * (v.videoHeight - 1)), 1, 1).data.slice(0, 3));
    },
    [fx, fy],
  );
}

export function near(colour, want, tolerance = 40) {
  return colour.every((v, i) => Math.abs(v - want[i]) <= tolerance);
}

// Where on the page a point of the PC's display is (the picture is
// letterboxed in the element).
export async function pagePoint(page, fx, fy) {
  return page.evaluate(
    ([x, y]) => {
      const v = document.querySelector('#video');
      const r = v.getBoundingClientRect();
      const s = Math.min(r.width / v.videoWidth, r.height / v.videoHeight);
      const w = v.videoWidth * s;
      const h = v.videoHeight * s;
      return { x: r.left + (r.width - w) / 2 + x * w, y: r.top + (r.height - h) / 2 + y * h };
    },
    [fx, fy],
  );
}

// Clicks a toolbar button; the toolbar slides in at the top edge.
export async function toolbar(page, action) {
  await page.mouse.move(page.viewportSize().width / 2, 1);
  await page.waitForFunction(() => document.querySelector('#toolbar').getBoundingClientRect().top >= 0);
  await page.click(`#toolbar [data-action=${action}]`);
}

// The strongest frequency of the received sound, and its level.
export function audioPeak(page) {
  return page.evaluate(async () => {
    const v = document.querySelector('#video');
    const track = v.srcObject && v.srcObject.getAudioTracks()[0];
    if (!track) return { hz: 0, db: -Infinity };
    const ctx = new AudioContext();
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 8192;
    ctx.createMediaStreamSource(new MediaStream([track])).connect(analyser);
    await new Promise((r) => setTimeout(r, 1000));
    const bins = new Float32Array(analyser.frequencyBinCount);
    analyser.getFloatFrequencyData(bins);
    let best = 1;
    for (let i = 1; i < bins.length; i++) if (bins[i] > bins[best]) best = i;
    const result = { hz: (best * ctx.sampleRate) / analyser.fftSize, db: bins[best] };
    await ctx.close();
    return result;
  });
}

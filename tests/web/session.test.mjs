import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeTimers } from './fake_timers.mjs';
import { buildOfferBody, FirstFrameWatchdog, FrameMonitor, maxStreamSize, parseHostMessage, Reconnector, ViewerSession } from '../../web/session.js';

// A reconnector whose every attempt fails at once, as against a host that
// is gone; it records when each attempt started.
function failingReconnector(timers, { hidden = () => false } = {}) {
  const r = { attempts: [], gaveUp: null };
  r.reconnector = new Reconnector({
    timers,
    isHidden: hidden,
    attempt: () => {
      r.attempts.push(timers.now());
      r.reconnector.failed('network');
    },
    giveUp: () => {
      r.gaveUp = timers.now();
    },
  });
  return r;
}

test('reconnection waits 250, 500, 1000, 2000, 3500, 5000 ms, then 5000 ms steps, and gives up past 120 s', async () => {
  const timers = new FakeTimers();
  const r = failingReconnector(timers);
  r.reconnector.failed('network');
  await timers.advance(200000);
  const gaps = r.attempts.map((at, i) => at - (i ? r.attempts[i - 1] : 0));
  assert.deepEqual(gaps.slice(0, 7), [250, 500, 1000, 2000, 3500, 5000, 5000]);
  assert.ok(gaps.slice(6).every((g) => g === 5000));
  const last = r.attempts[r.attempts.length - 1];
  assert.ok(last <= 120000 && last + 5000 > 120000, `last attempt at ${last}`);
  assert.equal(r.gaveUp, last);
  assert.equal(timers.pending, 0);
});

test('a connection that comes back starts the schedule over', async () => {
  const timers = new FakeTimers();
  const attempts = [];
  const reconnector = new Reconnector({ timers, attempt: () => attempts.push(timers.now()), giveUp: () => {} });
  reconnector.failed('network');
  await timers.advance(250);
  reconnector.failed('network');
  await timers.advance(500);
  reconnector.connected();
  reconnector.failed('network');
  assert.deepEqual(timers.delays(), [250]);
});

test('nothing is scheduled while the page is hidden; the retry runs when it is visible', async () => {
  const timers = new FakeTimers();
  let hidden = true;
  const r = failingReconnector(timers, { hidden: () => hidden });
  r.reconnector.failed('network');
  assert.equal(timers.pending, 0);
  await timers.advance(60000);
  assert.deepEqual(r.attempts, []);
  hidden = false;
  r.reconnector.attempt = () => r.attempts.push(timers.now());
  r.reconnector.visible();
  assert.deepEqual(r.attempts, [60000]);
});

test('a timer that fires while the page went hidden waits for it to come back', async () => {
  const timers = new FakeTimers();
  let hidden = false;
  const attempts = [];
  const reconnector = new Reconnector({ timers, isHidden: () => hidden, attempt: () => attempts.push(timers.now()), giveUp: () => {} });
  reconnector.failed('network');
  hidden = true;
  await timers.advance(10000);
  assert.deepEqual(attempts, []);
  hidden = false;
  reconnector.visible();
  assert.deepEqual(attempts, [10000]);
});

test('authentication and other 4xx failures, and a host update, schedule nothing', async () => {
  const timers = new FakeTimers();
  for (const kind of ['auth', 'client']) {
    const r = failingReconnector(timers);
    r.reconnector.failed('network');
    r.reconnector.failed(kind);
    assert.equal(timers.pending, 0, kind);
    await timers.advance(5000);
    assert.deepEqual(r.attempts, [], kind);
  }
  const r = failingReconnector(timers);
  r.reconnector.blocked = true;
  r.reconnector.failed('network');
  assert.equal(timers.pending, 0);
});

test('a tab waiting for its next retry lets go of the display that another tab claims', () => {
  const session = new ViewerSession({ video: {}, getStatus: () => ({}), getPrefs: async () => ({}), tabId: 'A' });
  try {
    let moved = 0;
    session.addEventListener('moved', () => moved++);
    session.displayId = 'DISPLAY1';
    session.onClaim({ type: 'claim', display: 'DISPLAY1', tab: 'B' });
    assert.equal(moved, 0, 'a tab that watches nothing has nothing to let go');
    session.reconnector.failed('network');
    assert.ok(session.reconnector.scheduled);
    for (const claim of [{ type: 'claim', display: 'DISPLAY2', tab: 'B' }, { type: 'claim', display: 'DISPLAY1', tab: 'A' }]) session.onClaim(claim);
    assert.equal(moved, 0, 'another display, or its own claim');
    session.onClaim({ type: 'claim', display: 'DISPLAY1', tab: 'B' });
    assert.equal(moved, 1);
    assert.equal(session.reconnector.scheduled, false, 'no retry takes the display back');
  } finally {
    session.end();
    if (session.claims) session.claims.close();
  }
});

// The watchdog against a host that sends no video: the browser decodes
// nothing, ever.
function silentHost(timers) {
  const log = [];
  let watchdog;
  const connect = () => {
    log.push(['connect', timers.now()]);
    // Each new connection reports "connected" 100 ms later.
    timers.setTimeout(() => watchdog.connected(), 100);
  };
  watchdog = new FirstFrameWatchdog({
    timers,
    framesDecoded: async () => 0,
    requestKeyframe: () => log.push(['keyframe', timers.now()]),
    recover: connect,
    giveUp: () => log.push(['lost', timers.now()]),
  });
  return { log, watchdog };
}

test('without a first frame: a keyframe request after 1500 ms, a reconnect after 2500 ms more, at most two recoveries', async () => {
  const timers = new FakeTimers();
  const { log, watchdog } = silentHost(timers);
  watchdog.connected();
  await timers.advance(60000);
  assert.deepEqual(log, [
    ['keyframe', 1500],
    ['connect', 4000],
    ['keyframe', 5600],
    ['connect', 10100],
    ['keyframe', 11700],
    ['lost', 18200],
  ]);
  assert.equal(timers.pending, 0);
});

test('a decoded frame stops the watchdog and forgets earlier recoveries', async () => {
  const timers = new FakeTimers();
  const { log, watchdog } = silentHost(timers);
  watchdog.connected();
  await timers.advance(4000);
  assert.equal(watchdog.recoveries, 1);
  await timers.advance(2000);
  watchdog.frame();
  assert.equal(watchdog.recoveries, 0);
  await timers.advance(20000);
  assert.deepEqual(log.map((e) => e[0]), ['keyframe', 'connect', 'keyframe']);
});

// The statistics the watchdog asks for answer later; the session may end,
// or a new connection start, before they do.
test('a watchdog stopped while it waits for the statistics schedules nothing', async () => {
  for (const between of ['stop', 'connected']) {
    const timers = new FakeTimers();
    const log = [];
    let answer = null;
    const watchdog = new FirstFrameWatchdog({
      timers,
      // Only the first question waits for its answer.
      framesDecoded: () => (answer ? Promise.resolve(0) : new Promise((resolve) => (answer = resolve))),
      requestKeyframe: () => log.push(['keyframe', timers.now()]),
      recover: () => log.push(['reconnect', timers.now()]),
      giveUp: () => log.push(['lost', timers.now()]),
    });
    watchdog.connected();
    await timers.advance(1500);
    if (between === 'stop') watchdog.stop();
    else watchdog.connected();
    answer(0);
    if (between === 'stop') {
      await timers.advance(60000);
      assert.deepEqual(log, [], between);
      assert.equal(timers.pending, 0, between);
    } else {
      // The new connection keeps its own schedule: a keyframe request 1500 ms
      // after it, a reconnect 2500 ms after that.
      await timers.advance(6000);
      assert.deepEqual(log, [['keyframe', 3000], ['reconnect', 5500]], between);
    }
  }
});

test('no keyframe request when the browser has decoded frames it did not show yet', async () => {
  const timers = new FakeTimers();
  const requests = [];
  const watchdog = new FirstFrameWatchdog({ timers, framesDecoded: async () => 3, requestKeyframe: () => requests.push(1), recover: () => {}, giveUp: () => {} });
  watchdog.connected();
  await timers.advance(1500);
  assert.deepEqual(requests, []);
});

test('a page that is visible again reconnects when no new frame comes within 1200 ms', async () => {
  const timers = new FakeTimers();
  const log = [];
  let frames = 10;
  const watchdog = new FirstFrameWatchdog({ timers, framesDecoded: async () => frames, requestKeyframe: () => log.push('keyframe'), recover: () => log.push('reconnect'), giveUp: () => {} });
  watchdog.checkAfterVisible(() => frames);
  await timers.advance(1200);
  assert.deepEqual(log, ['keyframe', 'reconnect']);
  log.length = 0;
  watchdog.checkAfterVisible(() => frames);
  frames++;
  await timers.advance(1200);
  assert.deepEqual(log, ['keyframe']);
});

test('host messages: JSON with a type, or the two plain texts', () => {
  assert.deepEqual(parseHostMessage('{"type":"cursor-shape","cursor":"text"}'), { type: 'cursor-shape', cursor: 'text' });
  assert.deepEqual(parseHostMessage('direction-switched'), { type: 'direction-switched' });
  assert.deepEqual(parseHostMessage('display-configuration-changed'), { type: 'display-configuration-changed' });
  for (const bad of ['{"cursor":"x"}', '{broken', '[1]', 'hello', new ArrayBuffer(2), null]) assert.equal(parseHostMessage(bad), null);
});

test('offer body: size hint, data saver, codec and HEVC members', () => {
  const prefs = { codec: 'auto', dataSaver: false };
  const base = { sdp: 'v=0', displayId: 'DISPLAY1', fps: 60, prefs, audio: false };
  assert.deepEqual(buildOfferBody({ ...base, maxSize: { width: 2560, height: 1440 } }), {
    sdp: 'v=0',
    displayID: 'DISPLAY1',
    fps: 60,
    audio: false,
    showCursor: false,
    maxWidth: 2560,
    maxHeight: 1440,
  });
  const body = buildOfferBody({ ...base, prefs: { codec: 'H264', dataSaver: true }, audio: true, autoHevc: false, hevcLevel: 0, switchDirection: true });
  assert.equal(body.maxBitrateMbps, 3);
  assert.equal(body.codec, 'H264');
  assert.equal(body.audio, true);
  assert.equal(body.switchDirection, true);
  assert.ok(!('preferredCodec' in body) && !('hevcLevel' in body) && !('maxWidth' in body));
  const hevc = buildOfferBody({ ...base, autoHevc: true, hevcLevel: 123 });
  assert.equal(hevc.preferredCodec, 'H265');
  assert.equal(hevc.hevcLevel, 123);
  assert.ok(!('codec' in hevc));
});

test('stream size: the screen in device pixels, even; 4K for touch viewers; nothing below 320', () => {
  assert.deepEqual(maxStreamSize({ touch: false, screenWidth: 1707, screenHeight: 960, devicePixelRatio: 1.5 }), { width: 2560, height: 1440 });
  assert.deepEqual(maxStreamSize({ touch: false, screenWidth: 1365, screenHeight: 767, devicePixelRatio: 1 }), { width: 1364, height: 766 });
  assert.deepEqual(maxStreamSize({ touch: true, screenWidth: 390, screenHeight: 844, devicePixelRatio: 3 }), { width: 3840, height: 2160 });
  assert.equal(maxStreamSize({ touch: false, screenWidth: 300, screenHeight: 800 }), null);
});

test('frames count from 1 again on every connection', () => {
  const callbacks = [];
  const video = { requestVideoFrameCallback: (fn) => callbacks.push(fn) && callbacks.length, cancelVideoFrameCallback: () => {} };
  const seen = [];
  const monitor = new FrameMonitor(video, (n) => seen.push(n));
  const present = () => callbacks.pop()();
  monitor.start();
  present();
  present();
  monitor.start();
  present();
  assert.deepEqual(seen, [1, 2, 1]);
});

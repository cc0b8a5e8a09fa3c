import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeTimers } from './fake_timers.mjs';
import { SessionControls } from '../../web/session-controls.js';

function controlsWithHost(timers) {
  const sent = [];
  const posts = [];
  const state = { blockInput: false, privacy: false, clipboard: true };
  const controls = new SessionControls({
    timers,
    sessionPath: (suffix) => `/api/sessions/S${suffix}`,
    sendText: (text) => sent.push([text, timers.now()]),
    api: async (path, method, body) => {
      posts.push([path, body]);
      for (const k of ['blockInput', 'privacy', 'clipboard']) if (typeof body[k] === 'boolean') state[k] = body[k];
      return { type: 'session-controls', ...state, leaseMs: 15000 };
    },
  });
  // A new host session starts with every flag at its default.
  const newSession = () => Object.assign(state, { blockInput: false, privacy: false, clipboard: true });
  return { controls, sent, posts, newSession };
}

test('controls-alive every 4000 ms while blocking or privacy is on, and only then', async () => {
  const timers = new FakeTimers();
  const { controls, sent } = controlsWithHost(timers);
  await controls.set({ blockInput: true });
  await timers.advance(12000);
  assert.deepEqual(sent, [['controls-alive', 4000], ['controls-alive', 8000], ['controls-alive', 12000]]);
  await controls.set({ privacy: true });
  await controls.set({ blockInput: false });
  await timers.advance(4000);
  assert.equal(sent.length, 4);
  await controls.set({ privacy: false });
  await timers.advance(20000);
  assert.equal(sent.length, 4);
  assert.equal(timers.pending, 0);
});

test('the host lifting the controls (timeout) stops the keep-alive', async () => {
  const timers = new FakeTimers();
  const { controls, sent } = controlsWithHost(timers);
  await controls.set({ privacy: true });
  const reasons = [];
  controls.addEventListener('change', (e) => reasons.push(e.detail.reason));
  controls.onHostMessage({ type: 'session-controls', blockInput: false, privacy: false, clipboard: true, leaseMs: 15000, reason: 'timeout' });
  assert.deepEqual(reasons, ['timeout']);
  await timers.advance(10000);
  assert.deepEqual(sent, []);
});

test('a new session starts with both off and the clipboard on; a clipboard switched off stays off', async () => {
  const timers = new FakeTimers();
  const { controls, posts, newSession } = controlsWithHost(timers);
  await controls.sessionStarted();
  assert.deepEqual(posts, []);
  await controls.set({ clipboard: false, blockInput: true });
  newSession();
  await controls.sessionStarted();
  assert.deepEqual(posts.at(-1), ['/api/sessions/S/controls', { clipboard: false }]);
  assert.deepEqual(controls.state, { blockInput: false, privacy: false, clipboard: false });
  assert.equal(timers.pending, 0);
});

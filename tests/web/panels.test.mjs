import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeTimers } from './fake_timers.mjs';
import { SettingsSection, UpdateWait, UPDATED_VERSION_KEY } from '../../web/panels.js';

function memoryStorage() {
  const map = new Map();
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)), removeItem: (k) => map.delete(k), map };
}

// A host that answers the status polls with the given update states in
// turn (null: no answer), then the last one forever.
function updatingHost(timers, states) {
  const polls = [];
  const api = async (path, method, body, options) => {
    polls.push([timers.now(), options.timeoutMs]);
    const state = states[Math.min(polls.length - 1, states.length - 1)];
    if (!state) throw new Error('down');
    return { update: state };
  };
  return { api, polls };
}

test('the update wait polls after 400 ms, then every 350 ms, and reloads on the new version', async () => {
  const timers = new FakeTimers();
  const storage = memoryStorage();
  const { api, polls } = updatingHost(timers, [null, null, { current: '1.0', state: 'installing' }, { current: '1.1', state: 'idle' }]);
  let reloaded = 0;
  const wait = new UpdateWait({ api, timers, storage, reload: () => reloaded++, onEnd: () => assert.fail('no end') });
  wait.start('1.1');
  assert.equal(storage.getItem(UPDATED_VERSION_KEY), '1.1');
  await timers.advance(10000);
  assert.deepEqual(polls.map((p) => p[0]), [400, 750, 1100, 1450]);
  assert.ok(polls.every((p) => p[1] <= 2000));
  assert.equal(reloaded, 1);
  assert.equal(timers.pending, 0);
});

test('"error", "available" and "idle" end the wait, and so does 45 s without the version', async () => {
  for (const state of ['error', 'available', 'idle']) {
    const timers = new FakeTimers();
    const storage = memoryStorage();
    const ends = [];
    const { api } = updatingHost(timers, [{ current: '1.0', state: 'installing' }, { current: '1.0', state }]);
    const wait = new UpdateWait({ api, timers, storage, reload: () => assert.fail('no reload'), onEnd: (r) => ends.push([r, timers.now()]) });
    wait.start('1.1');
    await timers.advance(5000);
    assert.deepEqual(ends, [[state, 750]], state);
    assert.equal(storage.getItem(UPDATED_VERSION_KEY), null);
  }
  const timers = new FakeTimers();
  const ends = [];
  const { api, polls } = updatingHost(timers, [null]);
  const wait = new UpdateWait({ api, timers, reload: () => assert.fail('no reload'), onEnd: (r) => ends.push([r, timers.now()]) });
  wait.start('1.1');
  await timers.advance(60000);
  assert.equal(ends.length, 1);
  assert.equal(ends[0][0], 'timeout');
  assert.ok(ends[0][1] >= 45000 && ends[0][1] < 45400);
  assert.ok(polls.at(-1)[0] < 45000);
});

test('the settings show the display\'s preferences, which the page resolves once the screen\'s rate is known', async () => {
  const control = (pref, type) => ({ dataset: { pref }, type, value: '', checked: false, addEventListener() {} });
  const controls = [control('codec', 'select-one'), control('dataSaver', 'checkbox'), control('hud', 'checkbox'), control('fps', 'select-one'), control('view', 'select-one')];
  const root = { querySelectorAll: () => controls };
  const cases = [
    [{ codec: 'H264', dataSaver: true, hud: false, fps: 90, fpsChosen: true, view: 'actual' }, ['H264', true, false, '90', 'actual']],
    [{ codec: 'auto', dataSaver: false, hud: true, fps: 120, fpsChosen: false, view: 'fit' }, ['auto', false, true, 'auto', 'fit']],
  ];
  for (const [prefs, want] of cases) {
    const section = new SettingsSection({ root, getPrefs: async () => prefs, change: () => {} });
    await section.render();
    assert.deepEqual(controls.map((c) => (c.type === 'checkbox' ? c.checked : c.value)), want);
  }
});

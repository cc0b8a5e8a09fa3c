import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { FPS_AUTO, loadDisplayPrefs, PREFERENCES, saveDisplayPrefs } from '../../web/preferences.js';

function memoryStorage() {
  const map = new Map();
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)), map };
}

test('display preferences: defaults, stored values per display, and never the sound', () => {
  const storage = memoryStorage();
  const fresh = loadDisplayPrefs(storage, 'DISPLAY1', 90);
  assert.deepEqual(fresh, { codec: 'auto', dataSaver: false, audio: false, touch: 'trackpad', view: 'fit', hud: false, fps: 90, fpsChosen: false });
  saveDisplayPrefs(storage, 'DISPLAY1', { ...fresh, codec: 'H264', audio: true, hud: true, fps: 30, fpsChosen: true });
  const stored = JSON.parse(storage.getItem('marlune.display.DISPLAY1'));
  assert.equal('audio' in stored, false);
  const again = loadDisplayPrefs(storage, 'DISPLAY1', 90);
  assert.equal(again.codec, 'H264');
  assert.equal(again.hud, true);
  assert.equal(again.audio, false);
  assert.equal(again.fps, 30);
  assert.equal(loadDisplayPrefs(storage, 'DISPLAY2', 60).codec, 'auto');
  // Without a chosen rate the screen's rate holds.
  saveDisplayPrefs(storage, 'DISPLAY3', { ...fresh, fps: 90 });
  assert.equal(loadDisplayPrefs(storage, 'DISPLAY3', 120).fps, 120);
  // Stored junk falls back to the defaults.
  storage.setItem('marlune.display.DISPLAY4', '{"codec":"VP9","fps":45,"view":1}');
  const junk = loadDisplayPrefs(storage, 'DISPLAY4', 60);
  assert.equal(junk.codec, 'auto');
  assert.equal(junk.fps, 60);
  assert.equal(junk.view, 'fit');
  storage.setItem('marlune.display.DISPLAY5', 'not json');
  assert.equal(loadDisplayPrefs(storage, 'DISPLAY5', 60).codec, 'auto');
});

// The settings panel's controls are markup; they must offer exactly what the
// declaration allows, or a choice there would be dropped when read back.
test('the settings panel offers each preference\'s declared values', () => {
  const html = readFileSync(new URL('../../web/index.html', import.meta.url), 'utf8');
  const offered = {};
  for (const m of html.matchAll(/<select data-pref="(\w+)">([\s\S]*?)<\/select>/g)) {
    offered[m[1]] = [...m[2].matchAll(/<option value="([^"]*)"/g)].map((o) => o[1]);
  }
  for (const m of html.matchAll(/<input type="checkbox" data-pref="(\w+)">/g)) offered[m[1]] = ['false', 'true'];
  const declared = {};
  for (const [key, pref] of Object.entries(PREFERENCES)) {
    const values = key === 'fps' ? [FPS_AUTO, ...pref.values] : pref.values;
    declared[key] = values.map(String);
    assert.ok(key === 'fps' || pref.values.includes(pref.default), key);
  }
  assert.deepEqual(offered, declared);
});

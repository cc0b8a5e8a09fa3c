import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chooseDisplay, displayIdFromPath, fpsForRefreshRate, loadDisplayPrefs, median, saveDisplayPrefs } from '../../web/app.js';

test('frame rate from the screen refresh rate', () => {
  const cases = [
    [144, 120],
    [110, 120],
    [109.9, 90],
    [90, 90],
    [82, 90],
    [81.9, 60],
    [75, 60],
    [60, 60],
    [30, 60],
  ];
  for (const [hz, fps] of cases) assert.equal(fpsForRefreshRate(hz), fps, `${hz} Hz`);
  // The median interval ignores the odd slow frame.
  assert.equal(median([16.7, 16.6, 50, 16.6, 16.8]), 16.7);
  assert.equal(median([8, 9, 10, 11]), 9.5);
});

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

test('the display: the address, else the last one, else the primary, else the first', () => {
  const displays = [{ id: 'DISPLAY1' }, { id: 'DISPLAY2', primary: true }, { id: 'DISPLAY3' }];
  assert.equal(chooseDisplay(displays, { pathId: 'DISPLAY3', lastId: 'DISPLAY1' }), 'DISPLAY3');
  assert.equal(chooseDisplay(displays, { pathId: 'GONE', lastId: 'DISPLAY1' }), 'DISPLAY1');
  assert.equal(chooseDisplay(displays, { lastId: 'GONE' }), 'DISPLAY2');
  assert.equal(chooseDisplay([{ id: 'A' }, { id: 'B' }]), 'A');
  assert.equal(chooseDisplay(undefined), '');
  assert.equal(displayIdFromPath('/display/DISPLAY2'), 'DISPLAY2');
  assert.equal(displayIdFromPath('/display/a%20b'), 'a b');
  assert.equal(displayIdFromPath('/display/%E0'), '');
  assert.equal(displayIdFromPath('/'), '');
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chooseDisplay, displayIdFromPath, fpsForRefreshRate, median } from '../../web/app.js';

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

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cursorFor, encodeButton, encodeKey, encodeMove, encodeWheel, SequenceCounter, toCoord, videoPoint } from '../../web/input.js';
import { TouchInput } from '../../web/input-touch.js';
import { readFileSync } from 'node:fs';

const vectors = JSON.parse(readFileSync(new URL('../data/input_messages.json', import.meta.url), 'utf8')).vectors;

function encodeVector(e) {
  switch (e.kind) {
    case 'move': return encodeMove(e.mods, e.x, e.y, e.seq);
    case 'button': return encodeButton(e.down, e.mods, e.button, e.x, e.y, e.seq);
    case 'wheel': return encodeWheel(e.mods, e.flags, e.x, e.y, e.dx, e.dy);
    case 'key': return encodeKey(e.down, e.mods, e.repeat, e.code);
    default: throw new Error(`no encoder for ${e.kind}`);
  }
}

test('binary messages match the shared vectors the host is tested with', () => {
  for (const v of vectors) {
    assert.equal(Buffer.from(new Uint8Array(encodeVector(v.encode))).toString('hex'), v.bytes, v.name);
  }
});

test('binary messages have the host layout', () => {
  const move = new DataView(encodeMove(3, 1, 0, 0x01020304));
  assert.equal(move.byteLength, 10);
  assert.deepEqual([move.getUint8(0), move.getUint8(1), move.getUint16(2, true), move.getUint16(4, true), move.getUint32(6, true)], [1, 3, 65535, 0, 0x01020304]);
  const down = new DataView(encodeButton(true, 0, 2, 0.5, 0.25, 7));
  assert.equal(down.byteLength, 11);
  assert.deepEqual([down.getUint8(0), down.getUint8(2), down.getUint16(3, true), down.getUint16(5, true), down.getUint32(7, true)], [2, 2, 32768, 16384, 7]);
  assert.equal(new DataView(encodeButton(false, 0, 0, 0, 0, 1)).getUint8(0), 3);
  const wheel = new DataView(encodeWheel(0, 3, 0.5, 0.5, -120, 240));
  assert.equal(wheel.byteLength, 15);
  assert.deepEqual([wheel.getUint8(0), wheel.getUint8(2), wheel.getFloat32(7, true), wheel.getFloat32(11, true)], [4, 3, -120, 240]);
  assert.equal(new DataView(encodeWheel(0, 1, 0.5, 0.5, 0, 1)).getUint16(3, true), 0, 'no position without its flag');
  const key = new Uint8Array(encodeKey(true, 1, true, 'KeyA'));
  assert.deepEqual([...key], [5, 1, 1, 4, 0x4b, 0x65, 0x79, 0x41]);
  assert.equal(new Uint8Array(encodeKey(false, 0, false, 'Enter'))[0], 6);
  assert.equal(encodeKey(true, 0, false, ''), null);
  assert.equal(encodeKey(true, 0, false, 'x'.repeat(256)), null);
});

test('coordinates: fractions clamp to 0..65535', () => {
  assert.deepEqual([toCoord(-1), toCoord(0), toCoord(0.5), toCoord(1), toCoord(2), toCoord(NaN)], [0, 0, 32768, 65535, 65535, 0]);
});

test('sequence numbers count from 1 and wrap past 0xFFFFFFFF to 1', () => {
  const s = new SequenceCounter();
  assert.equal(s.next(), 1);
  const end = new SequenceCounter(0xfffffffe);
  assert.deepEqual([end.next(), end.next(), end.next()], [0xffffffff, 1, 2]);
});

test('a point maps onto the letterboxed picture', () => {
  // A 1000x500 element showing a 1920x1080 picture: 888.9 px wide bars
  // above and below.
  const rect = { left: 0, top: 0, width: 1000, height: 500 };
  const middle = videoPoint(500, 250, rect, 1920, 1080);
  assert.ok(Math.abs(middle.x - 0.5) < 1e-9 && Math.abs(middle.y - 0.5) < 1e-9 && middle.inside);
  const w = 500 * (1920 / 1080);
  const left = (1000 - w) / 2;
  const corner = videoPoint(left, 0, rect, 1920, 1080);
  assert.ok(Math.abs(corner.x) < 1e-9 && Math.abs(corner.y) < 1e-9);
  assert.equal(videoPoint(10, 250, rect, 1920, 1080).inside, false);
  assert.equal(videoPoint(1, 1, rect, 0, 0), null);
});

test('cursor shapes: the known names, else the default', () => {
  for (const name of ['text', 'pointer', 'nwse-resize', 'grabbing', 'not-allowed']) assert.equal(cursorFor(name), name);
  for (const name of ['url(x)', 'none', '', undefined, 'TEXT']) assert.equal(cursorFor(name), 'default');
});

// Touch gestures on a 1000x500 picture filling its element; what the PC
// gets, as [kind, button] for buttons and ['move'] for moves.
function touchRig(mode = 'trackpad') {
  const sent = [];
  const rect = { left: 0, top: 0, width: 1000, height: 500 };
  const video = { videoWidth: 1000, videoHeight: 500, getBoundingClientRect: () => rect };
  const surface = { addEventListener() {}, setPointerCapture() {} };
  const zoom = { zoom: 1, zoomAt() {}, panBy() {} };
  const touch = new TouchInput({
    surface, video, zoom, seq: new SequenceCounter(), mode: () => mode,
    send: (data) => {
      const v = new DataView(data);
      const kind = { 1: 'move', 2: 'down', 3: 'up', 4: 'wheel' }[v.getUint8(0)];
      sent.push(kind === 'down' || kind === 'up' ? [kind, v.getUint8(2)] : [kind]);
    },
  });
  const finger = (id, x, y) => ({ pointerId: id, pointerType: 'touch', clientX: x, clientY: y, preventDefault() {} });
  return { touch, sent, finger };
}

test('touch gestures: what reaches the PC', () => {
  const cases = [
    ['a tap clicks', 'trackpad', [['down', 1, 100, 100], ['up', 1, 102, 101]], [['down', 0], ['up', 0]]],
    ['a two-finger tap right-clicks', 'trackpad', [['down', 1, 100, 100], ['down', 2, 200, 100], ['up', 1, 100, 100], ['up', 2, 200, 100]], [['down', 2], ['up', 2]]],
    ['a finger that moved only moves', 'trackpad', [['down', 1, 100, 100], ['move', 1, 300, 100], ['up', 1, 300, 100]], [['move']]],
    ['direct touch presses where the finger is', 'touch', [['down', 1, 500, 250], ['up', 1, 500, 250]], [['move'], ['down', 0], ['up', 0]]],
  ];
  for (const [name, mode, events, want] of cases) {
    const { touch, sent, finger } = touchRig(mode);
    for (const [kind, id, x, y] of events) touch[kind](finger(id, x, y));
    assert.deepEqual(sent, want, name);
  }
});

// Mouse and keyboard input for the PC: the host's binary input messages,
// the mapping from the video element to the PC's display, and the
// controller that listens to the browser's events.

export const BIN_MOUSE_MOVE = 1;
export const BIN_MOUSE_DOWN = 2;
export const BIN_MOUSE_UP = 3;
export const BIN_WHEEL = 4;
export const BIN_KEY_DOWN = 5;
export const BIN_KEY_UP = 6;

const WHEEL_FLAG_PIXELS = 1;
const WHEEL_FLAG_POSITION = 2;
// The PC's wheel unit is 120 per notch (three lines); browsers report a
// notch as 100 pixels or 3 lines.
const WHEEL_PER_PIXEL = 1.2;
const WHEEL_PER_LINE = 40;
const WHEEL_PER_PAGE = 360;
const COORD_MAX = 65535;

// Modifier bits of every binary message (the host does not use them).
export function modifierBits(e) {
  let bits = 0;
  if (e.shiftKey) bits |= 1;
  if (e.ctrlKey) bits |= 2;
  if (e.altKey) bits |= 4;
  if (e.metaKey) bits |= 8;
  if (typeof e.getModifierState === 'function' && e.getModifierState('CapsLock')) bits |= 16;
  return bits;
}

// A fraction 0..1 as the 16-bit coordinate of the messages.
export function toCoord(fraction) {
  const f = Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
  return Math.round(f * COORD_MAX);
}

// Pointer sequence numbers: 1 upward, wrapping past 0xFFFFFFFF to 1.
export class SequenceCounter {
  constructor(start = 0) {
    this.value = start >>> 0;
  }

  next() {
    this.value = this.value >= 0xffffffff ? 1 : this.value + 1;
    return this.value;
  }
}

export function encodeMove(mods, x, y, seq) {
  const b = new DataView(new ArrayBuffer(10));
  b.setUint8(0, BIN_MOUSE_MOVE);
  b.setUint8(1, mods);
  b.setUint16(2, toCoord(x), true);
  b.setUint16(4, toCoord(y), true);
  b.setUint32(6, seq >>> 0, true);
  return b.buffer;
}

export function encodeButton(down, mods, button, x, y, seq) {
  const b = new DataView(new ArrayBuffer(11));
  b.setUint8(0, down ? BIN_MOUSE_DOWN : BIN_MOUSE_UP);
  b.setUint8(1, mods);
  b.setUint8(2, button);
  b.setUint16(3, toCoord(x), true);
  b.setUint16(5, toCoord(y), true);
  b.setUint32(7, seq >>> 0, true);
  return b.buffer;
}

export function encodeWheel(mods, flags, x, y, dx, dy) {
  const b = new DataView(new ArrayBuffer(15));
  b.setUint8(0, BIN_WHEEL);
  b.setUint8(1, mods);
  b.setUint8(2, flags);
  b.setUint16(3, flags & WHEEL_FLAG_POSITION ? toCoord(x) : 0, true);
  b.setUint16(5, flags & WHEEL_FLAG_POSITION ? toCoord(y) : 0, true);
  b.setFloat32(7, dx, true);
  b.setFloat32(11, dy, true);
  return b.buffer;
}

// Key codes are the KeyboardEvent "code" names (ASCII, at most 255 bytes);
// null for a code that cannot be sent.
export function encodeKey(down, mods, repeat, code) {
  const bytes = new TextEncoder().encode(String(code));
  if (bytes.length < 1 || bytes.length > 255) return null;
  const out = new Uint8Array(4 + bytes.length);
  out[0] = down ? BIN_KEY_DOWN : BIN_KEY_UP;
  out[1] = mods;
  out[2] = repeat ? 1 : 0;
  out[3] = bytes.length;
  out.set(bytes, 4);
  return out.buffer;
}

// Wheel deltas in the PC's units: vertical and horizontal as the browser
// reports them (the host turns dy around).
export function wheelDelta(e) {
  const scale = e.deltaMode === 1 ? WHEEL_PER_LINE : e.deltaMode === 2 ? WHEEL_PER_PAGE : WHEEL_PER_PIXEL;
  return { dx: e.deltaX * scale, dy: e.deltaY * scale, pixels: e.deltaMode === 0 };
}

// Where a client point falls on the picture, as fractions of its width
// and height; the picture is letterboxed inside the element (object-fit:
// contain). null when the picture has no size yet.
export function videoPoint(clientX, clientY, rect, videoWidth, videoHeight) {
  if (!videoWidth || !videoHeight || !rect.width || !rect.height) return null;
  const scale = Math.min(rect.width / videoWidth, rect.height / videoHeight);
  const w = videoWidth * scale;
  const h = videoHeight * scale;
  const left = rect.left + (rect.width - w) / 2;
  const top = rect.top + (rect.height - h) / 2;
  return { x: (clientX - left) / w, y: (clientY - top) / h, inside: clientX >= left && clientX < left + w && clientY >= top && clientY < top + h };
}

// The pointer shapes the host reports; any other name shows the default.
export const CURSOR_NAMES = new Set([
  'default', 'text', 'pointer', 'ew-resize', 'ns-resize', 'nwse-resize', 'nesw-resize',
  'move', 'wait', 'progress', 'crosshair', 'not-allowed', 'grab', 'grabbing',
]);

export function cursorFor(name) {
  return CURSOR_NAMES.has(name) ? name : 'default';
}

// The lock-key state as a "locks" message, from any keyboard or mouse event.
export function locksMessage(e) {
  if (typeof e.getModifierState !== 'function') return null;
  return JSON.stringify({
    type: 'locks',
    num: !!e.getModifierState('NumLock'),
    caps: !!e.getModifierState('CapsLock'),
    scroll: !!e.getModifierState('ScrollLock'),
  });
}

// Browser buttons 0 left, 1 middle, 2 right; the host knows no others.
const MAX_BUTTON = 2;

// Listens on the viewer's surface and the window and sends the PC its
// input. send(data, reliable) puts a message on "input" (reliable) or
// "mouse" (unordered moves).
export class InputController {
  constructor({ surface, video, send, enabled = () => true, beforeKey = null }) {
    this.surface = surface;
    this.video = video;
    this.send = send;
    this.enabled = enabled;
    this.beforeKey = beforeKey;
    this.seq = new SequenceCounter();
    this.heldKeys = new Set();
    this.heldButtons = new Set();
    this.last = { x: 0.5, y: 0.5 };
    this.locksSent = false;
    this.keyChain = Promise.resolve();
    this.handlers = [];
  }

  on(target, type, fn, options) {
    target.addEventListener(type, fn, options);
    this.handlers.push([target, type, fn, options]);
  }

  attach() {
    const s = this.surface;
    this.on(s, 'pointermove', (e) => this.onPointerMove(e));
    this.on(s, 'pointerdown', (e) => this.onPointerButton(e, true));
    this.on(s, 'pointerup', (e) => this.onPointerButton(e, false));
    this.on(s, 'pointercancel', () => this.releaseButtons());
    this.on(s, 'wheel', (e) => this.onWheel(e), { passive: false });
    this.on(s, 'contextmenu', (e) => e.preventDefault());
    this.on(window, 'keydown', (e) => this.onKey(e, true), true);
    this.on(window, 'keyup', (e) => this.onKey(e, false), true);
    this.on(window, 'blur', () => this.releaseAll());
    this.on(document, 'visibilitychange', () => {
      if (document.visibilityState === 'hidden') this.releaseAll();
    });
  }

  detach() {
    for (const [target, type, fn, options] of this.handlers) target.removeEventListener(type, fn, options);
    this.handlers = [];
  }

  point(e) {
    const rect = this.video.getBoundingClientRect();
    return videoPoint(e.clientX, e.clientY, rect, this.video.videoWidth, this.video.videoHeight);
  }

  syncLocks(e) {
    if (this.locksSent) return;
    const message = locksMessage(e);
    if (message && this.send(message, true)) this.locksSent = true;
  }

  onPointerMove(e) {
    if (e.pointerType === 'touch' || !this.enabled()) return;
    const p = this.point(e);
    if (!p) return;
    this.last = p;
    // A drag must arrive whole; a plain move may be dropped in favour of
    // the next one.
    const reliable = this.heldButtons.size > 0;
    this.send(encodeMove(modifierBits(e), p.x, p.y, this.seq.next()), reliable);
  }

  onPointerButton(e, down) {
    if (e.pointerType === 'touch' || !this.enabled()) return;
    if (e.button < 0 || e.button > MAX_BUTTON) return;
    const p = this.point(e);
    if (!p) return;
    if (down && !p.inside) return;
    e.preventDefault();
    this.surface.focus({ preventScroll: true });
    this.syncLocks(e);
    this.last = p;
    if (down) {
      this.heldButtons.add(e.button);
      try {
        this.surface.setPointerCapture(e.pointerId);
      } catch {
        // no capture for synthetic pointers
      }
    } else {
      if (!this.heldButtons.has(e.button)) return;
      this.heldButtons.delete(e.button);
    }
    this.send(encodeButton(down, modifierBits(e), e.button, p.x, p.y, this.seq.next()), true);
  }

  onWheel(e) {
    if (!this.enabled()) return;
    e.preventDefault();
    const p = this.point(e) || this.last;
    const { dx, dy, pixels } = wheelDelta(e);
    if (!dx && !dy) return;
    const flags = WHEEL_FLAG_POSITION | (pixels ? WHEEL_FLAG_PIXELS : 0);
    this.send(encodeWheel(modifierBits(e), flags, p.x, p.y, dx, dy), true);
  }

  // Keys go to the PC unless a field of our own page has the focus.
  wantsKey(e) {
    if (!this.enabled()) return false;
    const el = document.activeElement;
    if (el && el !== this.surface && el.closest && el.closest('input, textarea, select, dialog, [contenteditable=""], [contenteditable="true"], .panel, .menu')) return false;
    return !!e.code;
  }

  onKey(e, down) {
    if (!down && this.heldKeys.has(e.code)) {
      // A key that went down on the PC always goes up there.
    } else if (!this.wantsKey(e)) {
      return;
    }
    // A hook (the clipboard's paste) may have to finish before the key
    // reaches the PC; keys stay in order behind it. It may need the
    // browser's own handling of the key (its paste event).
    const hook = down && this.beforeKey ? this.beforeKey(e) : null;
    if (!(hook && hook.allowDefault)) e.preventDefault();
    e.stopPropagation();
    this.syncLocks(e);
    const mods = modifierBits(e);
    const code = e.code;
    const repeat = e.repeat;
    const sendKey = () => {
      const msg = encodeKey(down, mods, repeat, code);
      if (!msg) return;
      if (down) this.heldKeys.add(code);
      else if (!this.heldKeys.delete(code)) return;
      this.send(msg, true);
    };
    if (hook) this.keyChain = this.keyChain.then(() => hook.promise).catch(() => {}).then(sendKey);
    else this.keyChain = this.keyChain.then(sendKey);
  }

  releaseButtons() {
    for (const button of this.heldButtons) {
      this.send(encodeButton(false, 0, button, this.last.x, this.last.y, this.seq.next()), true);
    }
    this.heldButtons.clear();
  }

  // Nothing stays pressed on the PC when this page loses the focus.
  releaseAll() {
    this.keyChain = this.keyChain.then(() => {
      for (const code of this.heldKeys) {
        const msg = encodeKey(false, 0, false, code);
        if (msg) this.send(msg, true);
      }
      this.heldKeys.clear();
    });
    this.releaseButtons();
    this.locksSent = false;
  }

  // A new connection starts with nothing held and the locks unsynchronised.
  reset() {
    this.heldKeys.clear();
    this.heldButtons.clear();
    this.locksSent = false;
  }

  // Sends a whole key press (the toolbar's shortcuts, the soft keyboard).
  pressKeys(codes) {
    for (const code of codes) {
      const msg = encodeKey(true, 0, false, code);
      if (msg) this.send(msg, true);
    }
    for (const code of [...codes].reverse()) {
      const msg = encodeKey(false, 0, false, code);
      if (msg) this.send(msg, true);
    }
  }
}

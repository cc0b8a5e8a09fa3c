// Touch input: a trackpad mode (one finger moves the PC's pointer by its
// motion, a tap clicks, two fingers scroll or right-click, a pinch zooms)
// and a direct mode (the finger is the pointer).

import { encodeButton, encodeMove, encodeWheel, videoPoint } from './input.js';
import { PREFERENCES } from './preferences.js';

// A touch that moves less than this and ends this fast is a tap.
const TAP_MAX_MOVE_PX = 10;
const TAP_MAX_MS = 300;
// Trackpad motion is amplified so the whole display is reachable.
const TRACKPAD_GAIN = 1.6;
const SCROLL_GAIN = 2;

export class TouchInput {
  constructor({ surface, video, zoom, send, seq, mode = () => PREFERENCES.touch.default, onPointer = () => {} }) {
    this.surface = surface;
    this.video = video;
    this.zoom = zoom;
    this.send = send;
    this.seq = seq;
    this.mode = mode;
    this.onPointer = onPointer;
    this.touches = new Map();
    this.pos = { x: 0.5, y: 0.5 };
    this.dragging = false;
    // The current gesture: how many fingers it had at most, and whether
    // each that left was a tap so far.
    this.gesture = { fingers: 0, tap: true };
  }

  attach() {
    const s = this.surface;
    s.addEventListener('pointerdown', (e) => this.down(e));
    s.addEventListener('pointermove', (e) => this.move(e));
    s.addEventListener('pointerup', (e) => this.up(e));
    s.addEventListener('pointercancel', (e) => this.up(e, true));
  }

  fractionAt(e) {
    const v = this.video;
    return videoPoint(e.clientX, e.clientY, v.getBoundingClientRect(), v.videoWidth, v.videoHeight) || this.pos;
  }

  moveTo(p, reliable = false) {
    this.pos = { x: Math.min(1, Math.max(0, p.x)), y: Math.min(1, Math.max(0, p.y)) };
    this.send(encodeMove(0, this.pos.x, this.pos.y, this.seq.next()), reliable);
    this.onPointer(this.pos);
  }

  click(button) {
    this.send(encodeButton(true, 0, button, this.pos.x, this.pos.y, this.seq.next()), true);
    this.send(encodeButton(false, 0, button, this.pos.x, this.pos.y, this.seq.next()), true);
  }

  down(e) {
    if (e.pointerType !== 'touch') return;
    e.preventDefault();
    try {
      this.surface.setPointerCapture(e.pointerId);
    } catch {
      // synthetic pointer
    }
    if (this.touches.size === 0) this.gesture = { fingers: 0, tap: true };
    this.touches.set(e.pointerId, { x: e.clientX, y: e.clientY, startX: e.clientX, startY: e.clientY, at: performance.now() });
    // A gesture's fingers leave one by one: its tap counts them all.
    this.gesture.fingers = Math.max(this.gesture.fingers, this.touches.size);
    if (this.touches.size === 2) this.pinch = this.spread();
    if (this.mode() === 'touch' && this.touches.size === 1) {
      this.moveTo(this.fractionAt(e), true);
      this.send(encodeButton(true, 0, 0, this.pos.x, this.pos.y, this.seq.next()), true);
      this.dragging = true;
    }
  }

  spread() {
    const [a, b] = [...this.touches.values()];
    return { d: Math.hypot(a.x - b.x, a.y - b.y), cx: (a.x + b.x) / 2, cy: (a.y + b.y) / 2 };
  }

  move(e) {
    const t = this.touches.get(e.pointerId);
    if (!t) return;
    e.preventDefault();
    const dx = e.clientX - t.x;
    const dy = e.clientY - t.y;
    t.x = e.clientX;
    t.y = e.clientY;
    if (this.touches.size === 2) {
      const now = this.spread();
      if (this.pinch && this.pinch.d > 0 && Math.abs(now.d - this.pinch.d) > 4) {
        this.zoom.zoomAt(now.d / this.pinch.d, now.cx, now.cy);
      } else if (this.zoom.zoom > 1) {
        this.zoom.panBy(now.cx - this.pinch.cx, now.cy - this.pinch.cy);
      } else {
        this.send(encodeWheel(0, 3, this.pos.x, this.pos.y, -dx * SCROLL_GAIN, -dy * SCROLL_GAIN), true);
      }
      this.pinch = now;
      return;
    }
    if (this.mode() === 'touch') {
      this.moveTo(this.fractionAt(e), true);
      return;
    }
    const r = this.video.getBoundingClientRect();
    this.moveTo({ x: this.pos.x + (dx * TRACKPAD_GAIN) / r.width, y: this.pos.y + (dy * TRACKPAD_GAIN) / r.height });
  }

  up(e, cancelled = false) {
    const t = this.touches.get(e.pointerId);
    if (!t) return;
    this.touches.delete(e.pointerId);
    if (this.touches.size < 2) this.pinch = null;
    if (this.mode() === 'touch') {
      if (this.dragging && this.touches.size === 0) {
        this.send(encodeButton(false, 0, 0, this.pos.x, this.pos.y, this.seq.next()), true);
        this.dragging = false;
      }
      return;
    }
    const tap = !cancelled && performance.now() - t.at < TAP_MAX_MS && Math.hypot(e.clientX - t.startX, e.clientY - t.startY) < TAP_MAX_MOVE_PX;
    this.gesture.tap = this.gesture.tap && tap;
    if (this.touches.size === 0 && this.gesture.tap) this.click(this.gesture.fingers >= 2 ? 2 : 0);
  }
}

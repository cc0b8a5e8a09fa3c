// The view of the picture: fitted to the window or at its own size, and a
// pinch or wheel zoom with panning on top of either.

import { PREFERENCES, preferenceValue } from './preferences.js';

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 5;

export function clampZoom(z) {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
}

// Keeps a zoomed picture covering its frame: the pan is limited so that
// no empty margin shows beyond the picture's edges.
export function clampPan(pan, zoom, frameWidth, frameHeight) {
  const maxX = ((zoom - 1) * frameWidth) / 2;
  const maxY = ((zoom - 1) * frameHeight) / 2;
  return { x: Math.min(maxX, Math.max(-maxX, pan.x)), y: Math.min(maxY, Math.max(-maxY, pan.y)) };
}

// Applies the view ("fit" or "actual") and the zoom to the stage; the
// video element's own rectangle follows, so pointer mapping needs nothing
// else.
export class ZoomController {
  constructor({ stage, video }) {
    this.stage = stage;
    this.video = video;
    this.view = PREFERENCES.view.default;
    this.zoom = 1;
    this.pan = { x: 0, y: 0 };
  }

  setView(view) {
    this.view = preferenceValue('view', view);
    this.stage.classList.toggle('view-actual', this.view === 'actual');
    this.reset();
  }

  reset() {
    this.zoom = 1;
    this.pan = { x: 0, y: 0 };
    this.apply();
  }

  apply() {
    const rect = this.stage.getBoundingClientRect();
    this.pan = clampPan(this.pan, this.zoom, rect.width, rect.height);
    this.video.style.transform = this.zoom === 1 ? '' : `translate(${this.pan.x}px, ${this.pan.y}px) scale(${this.zoom})`;
  }

  // Zooms by factor around a client point, which stays where it is.
  zoomAt(factor, clientX, clientY) {
    const rect = this.stage.getBoundingClientRect();
    const next = clampZoom(this.zoom * factor);
    const cx = clientX - rect.left - rect.width / 2;
    const cy = clientY - rect.top - rect.height / 2;
    const ratio = next / this.zoom;
    this.pan = { x: cx - (cx - this.pan.x) * ratio, y: cy - (cy - this.pan.y) * ratio };
    this.zoom = next;
    this.apply();
  }

  panBy(dx, dy) {
    this.pan = { x: this.pan.x + dx, y: this.pan.y + dy };
    this.apply();
  }
}

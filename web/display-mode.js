// Display modes for the technician's visit and the virtual display: the
// toolbar's display menu.

import { api as defaultApi, ApiError } from './api.js';
import { t } from './i18n.js';

// A virtual display sized to the viewer's window: even values inside the
// host's range.
export function virtualDisplaySize(width, height) {
  const even = (n, lo, hi) => Math.floor(Math.min(hi, Math.max(lo, Math.round(n))) / 2) * 2;
  return { width: even(width, 640, 5120), height: even(height, 480, 2880) };
}

export function modeLabel(mode) {
  return `${mode.width} × ${mode.height}`;
}

export class DisplayModes {
  constructor({ api = defaultApi, sessionId }) {
    this.api = api;
    this.sessionId = sessionId;
  }

  path(id, suffix = '') {
    return `/api/displays/${encodeURIComponent(id)}${suffix}`;
  }

  modes(id) {
    return this.api(this.path(id, '/modes'));
  }

  // Changes a display's resolution for this visit; the host tells the other
  // viewers whose displays moved.
  setMode(id, width, height, hiDPI = false) {
    return this.api(this.path(id, '/mode'), 'POST', { width, height, hiDPI, sessionID: this.sessionId() });
  }

  restore(id) {
    return this.api(this.path(id, '/mode'), 'POST', { restore: true, sessionID: this.sessionId() });
  }

  addVirtual(width, height, hiDPI = false) {
    return this.api('/api/displays', 'POST', { width, height, hiDPI });
  }

  removeVirtual(id) {
    return this.api(this.path(id), 'DELETE');
  }
}

// The display menu: the PC's displays (with the one that has the focus
// marked), the current display's modes, and the virtual display.
export class DisplayMenu {
  constructor({ root, modes, getStatus, currentDisplay, switchTo, notify, activeDisplay, changed = () => {} }) {
    this.root = root;
    this.modes = modes;
    this.getStatus = getStatus;
    this.currentDisplay = currentDisplay;
    this.switchTo = switchTo;
    this.notify = notify;
    this.activeDisplay = activeDisplay;
    // The display list changed (a mode, the virtual display).
    this.changed = changed;
    for (const type of ['keydown', 'keyup']) root.addEventListener(type, (e) => e.stopPropagation());
  }

  get isOpen() {
    return !this.root.hidden;
  }

  close() {
    this.root.hidden = true;
  }

  async toggle() {
    if (this.isOpen) return this.close();
    this.root.hidden = false;
    await this.render();
  }

  item(label, run, { checked = false, disabled = false, className = '' } = {}) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = `menu-item ${className}`.trim();
    b.setAttribute('role', 'menuitemradio');
    b.setAttribute('aria-checked', String(checked));
    b.disabled = disabled;
    b.textContent = label;
    b.addEventListener('click', async () => {
      this.close();
      try {
        await run();
      } catch (e) {
        this.notify(this.errorText(e));
      }
    });
    return b;
  }

  heading(text) {
    const h = document.createElement('div');
    h.className = 'menu-heading';
    h.textContent = text;
    return h;
  }

  errorText(e) {
    if (e instanceof ApiError && e.code === 'vdd-not-installed') return t('virtualDisplayMissing');
    return e && e.message ? e.message : String(e);
  }

  async apply(request) {
    const result = await request;
    await this.changed();
    return result;
  }

  async render() {
    const status = this.getStatus() || {};
    const displays = status.displays || [];
    const current = this.currentDisplay();
    const active = this.activeDisplay();
    const items = [this.heading(t('displays'))];
    for (const d of displays) {
      const name = d.isVirtual ? t('virtualDisplay') : t('displayNumber', { n: d.number || displays.indexOf(d) + 1 });
      const size = `${d.pixelWidth || d.width}×${d.pixelHeight || d.height}`;
      const marks = `${d.primary ? ` · ${t('primary')}` : ''}${d.id === active ? ' ●' : ''}`;
      items.push(this.item(`${name} (${size})${marks}`, () => this.switchTo(d.id), { checked: d.id === current, className: 'display-choice' }));
    }
    const display = displays.find((d) => d.id === current);
    if (status.displayModes && display) {
      items.push(this.heading(t('resolution')));
      let list = [];
      try {
        list = await this.modes.modes(display.isVirtual ? 'virtual' : display.id);
      } catch (e) {
        items.push(this.heading(this.errorText(e)));
      }
      for (const mode of Array.isArray(list) ? list : []) {
        const checked = mode.width === (display.pixelWidth || display.width) && mode.height === (display.pixelHeight || display.height);
        items.push(this.item(modeLabel(mode), () => this.apply(this.modes.setMode(display.id, mode.width, mode.height)), { checked, className: 'mode-choice' }));
      }
      if (display.canRestore) items.push(this.item(t('restoreResolution'), () => this.apply(this.modes.restore(display.id))));
    }
    if (status.virtualDisplays) {
      const virtual = displays.find((d) => d.isVirtual);
      const size = virtualDisplaySize(window.innerWidth * (window.devicePixelRatio || 1), window.innerHeight * (window.devicePixelRatio || 1));
      items.push(this.heading(t('virtualDisplay')));
      if (virtual) {
        items.push(this.item(t('virtualDisplayFit', { size: modeLabel(size) }), () => this.apply(this.modes.setMode(virtual.id, size.width, size.height))));
        items.push(this.item(t('virtualDisplayRemove'), () => this.apply(this.modes.removeVirtual(virtual.id))));
      } else {
        items.push(
          this.item(t('virtualDisplayAdd', { size: modeLabel(size) }), async () => {
            const created = await this.modes.addVirtual(size.width, size.height);
            if (created && created.id) await this.switchTo(created.id, { refresh: true });
          }),
        );
      }
    }
    this.root.replaceChildren(...items);
  }
}

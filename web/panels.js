// The side panel (transfers, files, settings, diagnostics, update), the
// statistics display over the picture, and the wait for the host while it
// installs an update.

import { api as defaultApi } from './api.js';
import { formatSize } from './files-core.js';
import { t } from './i18n.js';
import { FPS_AUTO } from './preferences.js';

// The update wait: first poll, poll interval, the longest a poll may
// take, and how long the host has to come back with the new version.
export const UPDATE_FIRST_POLL_MS = 400;
export const UPDATE_POLL_MS = 350;
export const UPDATE_REQUEST_TIMEOUT_MS = 2000;
export const UPDATE_WAIT_MS = 45000;
export const UPDATED_VERSION_KEY = 'marlune-updated-version';
// The host's statistics are read this often while they are shown.
export const HOST_STATS_MS = 5000;
const LOCAL_STATS_MS = 1000;

const realTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  now: () => Date.now(),
};

// Waits for the host to come back from an update: polls the status until
// it shows the version being installed (the page then reloads), a state
// that ends the wait ("error", "available", "idle"), or the time is up.
export class UpdateWait {
  constructor({ api = defaultApi, timers = realTimers, reload, onEnd, storage = null }) {
    this.api = api;
    this.timers = timers;
    this.reload = reload;
    this.onEnd = onEnd;
    this.storage = storage;
    this.timer = 0;
    this.active = false;
  }

  start(expectedVersion) {
    if (this.active) return;
    this.active = true;
    this.expected = expectedVersion || '';
    this.startedAt = this.timers.now();
    if (this.storage) {
      try {
        this.storage.setItem(UPDATED_VERSION_KEY, this.expected);
      } catch {
        // the wait works without it
      }
    }
    this.timer = this.timers.setTimeout(() => this.poll(), UPDATE_FIRST_POLL_MS);
  }

  end(reason) {
    if (this.timer) this.timers.clearTimeout(this.timer);
    this.timer = 0;
    this.active = false;
    if (this.storage && reason !== 'updated') {
      try {
        this.storage.removeItem(UPDATED_VERSION_KEY);
      } catch {
        // nothing kept
      }
    }
    if (this.onEnd) this.onEnd(reason);
  }

  async poll() {
    this.timer = 0;
    if (!this.active) return;
    const left = UPDATE_WAIT_MS - (this.timers.now() - this.startedAt);
    if (left <= 0) return this.end('timeout');
    let status = null;
    try {
      status = await this.api('/api/status', 'GET', undefined, { timeoutMs: Math.min(UPDATE_REQUEST_TIMEOUT_MS, left) });
    } catch {
      status = null;
    }
    if (!this.active) return;
    const update = status && status.update ? status.update : null;
    if (update && this.expected && update.current === this.expected) {
      this.active = false;
      this.reload();
      return;
    }
    if (update && ['error', 'available', 'idle'].includes(update.state)) return this.end(update.state);
    if (this.timers.now() - this.startedAt >= UPDATE_WAIT_MS) return this.end('timeout');
    this.timer = this.timers.setTimeout(() => this.poll(), UPDATE_POLL_MS);
  }
}

// A definition list filled with label/value rows as text.
function fillRows(dl, rows) {
  dl.replaceChildren();
  for (const [label, value] of rows) {
    if (value === undefined || value === null || value === '') continue;
    const dt = document.createElement('dt');
    dt.textContent = label;
    const dd = document.createElement('dd');
    dd.textContent = String(value);
    dl.append(dt, dd);
  }
}

// The browser's own view of the connection, from getStats.
export async function readPeerStats(pc, previous) {
  const out = { at: performance.now() };
  if (!pc) return out;
  const report = await pc.getStats();
  const codecs = new Map();
  report.forEach((s) => {
    if (s.type === 'codec') codecs.set(s.id, s.mimeType);
  });
  report.forEach((s) => {
    if (s.type === 'inbound-rtp' && s.kind === 'video') {
      out.codec = codecs.get(s.codecId) || '';
      out.width = s.frameWidth;
      out.height = s.frameHeight;
      out.fps = s.framesPerSecond;
      out.framesDecoded = s.framesDecoded;
      out.bytes = s.bytesReceived;
      out.packetsLost = s.packetsLost;
      out.jitter = s.jitter;
      out.decoder = s.decoderImplementation;
    }
    if (s.type === 'inbound-rtp' && s.kind === 'audio') out.audioSamples = s.totalSamplesReceived;
    if (s.type === 'candidate-pair' && s.state === 'succeeded' && s.nominated) out.rtt = s.currentRoundTripTime;
  });
  if (previous && previous.bytes !== undefined && out.bytes !== undefined && out.at > previous.at) {
    out.bitrate = ((out.bytes - previous.bytes) * 8) / ((out.at - previous.at) / 1000);
  }
  return out;
}

// The statistics display over the picture.
export class StatsDisplay {
  constructor({ element, session }) {
    this.element = element;
    this.session = session;
    this.local = null;
    this.host = null;
    this.timers = [];
  }

  setVisible(on) {
    this.element.hidden = !on;
    for (const id of this.timers) clearInterval(id);
    this.timers = [];
    if (!on) return;
    const local = async () => {
      try {
        this.local = await readPeerStats(this.session.pc, this.local);
      } catch {
        this.local = null;
      }
      this.render();
    };
    const host = async () => {
      if (!this.session.sessionId) return;
      try {
        this.host = await this.session.stats();
      } catch {
        this.host = null;
      }
      this.render();
    };
    local();
    host();
    this.timers.push(setInterval(local, LOCAL_STATS_MS), setInterval(host, HOST_STATS_MS));
  }

  render() {
    const l = this.local || {};
    const h = this.host || {};
    const lines = [];
    if (l.width) lines.push(`${l.width}×${l.height} ${l.fps ? Math.round(l.fps) : 0} fps ${(l.codec || '').replace('video/', '')}`);
    if (l.bitrate !== undefined) lines.push(`${(l.bitrate / 1e6).toFixed(2)} Mbps`);
    if (l.rtt !== undefined) lines.push(`RTT ${Math.round(l.rtt * 1000)} ms`);
    if (l.packetsLost) lines.push(`${t('statsLost')} ${l.packetsLost}`);
    if (h.encoderImplementation) lines.push(`${t('statsEncoder')} ${h.encoderImplementation}`);
    if (h.captureFps) lines.push(`${t('statsCapture')} ${h.captureFps} fps`);
    if (h.targetBitrate) lines.push(`${t('statsTarget')} ${(h.targetBitrate / 1e6).toFixed(2)} Mbps`);
    if (h.framesEncoded && h.totalEncodeTime) lines.push(`${t('statsEncodeTime')} ${((h.totalEncodeTime / h.framesEncoded) * 1000).toFixed(1)} ms`);
    if (h.error) lines.push(String(h.error));
    this.element.textContent = lines.join('\n');
  }
}

// The side panel and its sections.
export class SidePanel {
  constructor(root) {
    this.root = root;
    this.tabs = [...root.querySelectorAll('[data-tab]')];
    this.sections = [...root.querySelectorAll('[data-section]')];
    for (const tab of this.tabs) tab.addEventListener('click', () => this.open(tab.dataset.tab));
    root.querySelector('.panel-close').addEventListener('click', () => this.close());
    for (const type of ['keydown', 'keyup']) root.addEventListener(type, (e) => e.stopPropagation());
    this.onOpen = () => {};
  }

  get isOpen() {
    return !this.root.hidden;
  }

  open(name) {
    this.root.hidden = false;
    for (const tab of this.tabs) tab.setAttribute('aria-selected', String(tab.dataset.tab === name));
    for (const s of this.sections) s.hidden = s.dataset.section !== name;
    this.current = name;
    this.onOpen(name);
  }

  toggle(name) {
    if (this.isOpen && this.current === name) this.close();
    else this.open(name);
  }

  close() {
    this.root.hidden = true;
  }
}

// The settings section: each control edits one preference.
export class SettingsSection {
  constructor({ root, getPrefs, change }) {
    this.root = root;
    this.getPrefs = getPrefs;
    this.change = change;
    for (const el of root.querySelectorAll('[data-pref]')) {
      el.addEventListener('change', () => {
        const key = el.dataset.pref;
        let value = el.type === 'checkbox' ? el.checked : el.value;
        if (key === 'fps' && value !== FPS_AUTO) value = Number(value);
        this.change(key, value);
      });
    }
  }

  // getPrefs may resolve later: the frame rate waits for the screen's.
  async render() {
    const prefs = await this.getPrefs();
    for (const el of this.root.querySelectorAll('[data-pref]')) {
      const key = el.dataset.pref;
      if (el.type === 'checkbox') el.checked = !!prefs[key];
      else el.value = key === 'fps' ? (prefs.fpsChosen ? String(prefs.fps) : FPS_AUTO) : String(prefs[key]);
    }
  }
}

// The diagnostics section: host, session and connection.
export class DiagnosticsSection {
  constructor({ root, getStatus, session }) {
    this.list = root.querySelector('dl');
    this.getStatus = getStatus;
    this.session = session;
    this.previous = null;
  }

  async render() {
    const status = this.getStatus() || {};
    let peer = {};
    try {
      peer = await readPeerStats(this.session.pc, this.previous);
      this.previous = peer;
    } catch {
      peer = {};
    }
    const own = (status.sessions || []).find((s) => s.id === this.session.sessionId) || {};
    fillRows(this.list, [
      [t('diagComputer'), status.name],
      [t('diagVersion'), status.update && status.update.current],
      [t('diagDisplay'), this.session.displayId],
      [t('diagSession'), this.session.sessionId],
      [t('diagConnection'), this.session.pc ? this.session.pc.connectionState : t('notConnected')],
      [t('diagCodec'), peer.codec ? peer.codec.replace('video/', '') : ''],
      [t('diagDecoder'), peer.decoder],
      [t('diagEncoder'), own.encoder],
      [t('diagCapture'), own.capture],
      [t('diagPicture'), peer.width ? `${peer.width}×${peer.height}` : ''],
      [t('diagFrames'), peer.framesDecoded],
      [t('diagReceived'), peer.bytes !== undefined ? formatSize(peer.bytes) : ''],
      [t('diagLastError'), status.lastSessionError],
    ]);
  }
}

// The update section: the host's update state and the install button.
export class UpdateSection {
  constructor({ root, install }) {
    this.root = root;
    this.list = root.querySelector('dl');
    this.notes = root.querySelector('.update-notes');
    this.button = root.querySelector('.update-install');
    this.button.addEventListener('click', () => install());
  }

  render(update) {
    const u = update || {};
    const stateText = u.state ? t(`update_${u.state}`) : '';
    fillRows(this.list, [
      [t('updateCurrent'), u.current],
      [t('updateAvailable'), u.available],
      [t('updateState'), stateText],
      [t('updateProgress'), u.state === 'downloading' && typeof u.progress === 'number' ? `${Math.round(u.progress * 100)} %` : ''],
      [t('updateError'), u.error],
      [t('updateManual'), u.manual],
    ]);
    this.notes.textContent = u.notes || '';
    this.button.hidden = !(u.state === 'available' || u.state === 'ready');
  }
}

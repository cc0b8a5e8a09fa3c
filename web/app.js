// Start-up of the viewer page: the page's language, the host's status, the
// display to watch and its preferences. The page's parts (the toolbar among
// them) live in the other modules; this one wires them together.

import { api, ApiError } from './api.js';
import { ConsoleAuth, findConsoleChannel } from './console-auth.js';
import { ConsoleFiles } from './console-files.js';
import { LocalPane, RemotePane } from './files.js';
import { ConsoleFileSystem } from './files-console.js';
import { applyTranslations, chooseLanguage, setLanguage, t } from './i18n.js';
import { cursorFor, InputController } from './input.js';
import { TouchInput } from './input-touch.js';
import { isTouchViewer, showPointerDot } from './mobile-ui.js';
import { AuthFlow, confirmDialog, Notices, Overlay } from './overlay.js';
import { DiagnosticsSection, SettingsSection, SidePanel, StatsDisplay, UpdateSection, UpdateWait, UPDATED_VERSION_KEY } from './panels.js';
import { FPS_AUTO, loadDisplayPrefs, saveDisplayPrefs } from './preferences.js';
import { SessionControls } from './session-controls.js';
import { ViewerSession } from './session.js';
import { Transfers } from './transfer.js';
import { Toolbar } from './toolbar.js';
import { ZoomController } from './zoom.js';

export const LAST_DISPLAY_KEY = 'marlune.lastDisplay';

// Refresh-rate bands: 110 Hz and above get 120 fps, 82 Hz and above 90.
export function fpsForRefreshRate(hz) {
  if (hz >= 110) return 120;
  if (hz >= 82) return 90;
  return 60;
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  if (!sorted.length) return 0;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Frames sampled for the refresh rate: enough for a steady median, few
// enough not to hold up the connection (about 130 ms at 60 Hz).
const REFRESH_SAMPLE_FRAMES = 8;

// The screen's refresh rate from the median interval of animation frames.
export function measureRefreshRate(raf = globalThis.requestAnimationFrame, frames = REFRESH_SAMPLE_FRAMES) {
  return new Promise((resolve) => {
    if (typeof raf !== 'function') return resolve(60);
    const stamps = [];
    const step = (ts) => {
      stamps.push(ts);
      if (stamps.length > frames) {
        const intervals = stamps.slice(1).map((s, i) => s - stamps[i]);
        const m = median(intervals);
        resolve(m > 0 ? 1000 / m : 60);
      } else {
        raf(step);
      }
    };
    raf(step);
    // A hidden page gets no frames: take the common rate.
    setTimeout(() => resolve(60), 1500);
  });
}

// The display named by the page's address (/display/{id}), else the one
// watched last, else the primary one, else the first.
export function chooseDisplay(displays, { pathId = '', lastId = '' } = {}) {
  const list = Array.isArray(displays) ? displays : [];
  const has = (id) => id && list.some((d) => d.id === id);
  if (has(pathId)) return pathId;
  if (has(lastId)) return lastId;
  const primary = list.find((d) => d.primary);
  if (primary) return primary.id;
  return list.length ? list[0].id : '';
}

export function displayIdFromPath(pathname) {
  const m = /^\/display\/([^/]+)$/.exec(pathname || '');
  if (!m) return '';
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return '';
  }
}

class ViewerApp {
  constructor() {
    this.storage = safeStorage('localStorage');
    this.sessionStorage = safeStorage('sessionStorage');
    this.status = null;
    this.prefs = null;
    this.activeDisplay = '';
    this.cursor = { embedded: false, shape: 'default' };
    this.touchViewer = isTouchViewer();
  }

  $(selector) {
    return document.querySelector(selector);
  }

  async start() {
    // The page shows no text before its language's texts are in.
    await setLanguage(chooseLanguage(navigator.languages || [navigator.language]));
    applyTranslations(document);
    this.overlay = new Overlay(this.$('#overlay'));
    this.notices = new Notices(this.$('#notices'));
    // Nobody may show this page inside a frame of theirs (the host forbids
    // it too); a framed copy would collect the PIN for someone else.
    if (window.top !== window.self) {
      this.overlay.show({ title: t('framedTitle'), text: t('framedText'), error: true });
      return;
    }
    this.channel = findConsoleChannel();
    this.consoleAuth = new ConsoleAuth(this.channel);
    this.consoleFiles = new ConsoleFiles(this.channel);
    this.consoleFs = new ConsoleFileSystem(this.channel);
    this.authFlow = new AuthFlow({ overlay: this.overlay, consoleAuth: this.consoleAuth });
    this.overlay.show({ title: t('connectingTitle'), text: t('connectingText'), busy: true });
    // The screen's rate is measured while the page connects; the offer is
    // the first thing that needs it.
    this.fpsDefault = 60;
    this.refreshMeasured = measureRefreshRate().then((hz) => {
      this.fpsDefault = fpsForRefreshRate(hz);
      if (this.prefs && !this.prefs.fpsChosen) this.prefs.fps = this.fpsDefault;
    });
    if (!(await this.loadInitialStatus())) return;
    this.buildSession();
    this.buildToolbar();
    this.chooseInitialDisplay();
    this.buildPanels();
    if (this.resumeUpdateWait()) return;
    this.session.connect();
  }

  // The first status comes embedded in the page; without it (no complete
  // login yet) the host is asked, which starts the login.
  async loadInitialStatus() {
    if (window.__lvInitialStatus && typeof window.__lvInitialStatus === 'object') {
      this.setStatus(window.__lvInitialStatus);
      return true;
    }
    for (;;) {
      try {
        this.setStatus(await api('/api/status'));
        return true;
      } catch (e) {
        if (e instanceof ApiError && e.needsAuth) {
          if (!(await this.authFlow.run(e))) return false;
          this.overlay.show({ title: t('connectingTitle'), text: t('connectingText'), busy: true });
          continue;
        }
        this.overlay.show({ title: t('unreachableTitle'), text: e.message, error: true, actions: [{ label: t('retry'), run: () => location.reload(), primary: true }] });
        return false;
      }
    }
  }

  setStatus(status) {
    this.status = status || {};
    const name = typeof this.status.name === 'string' ? this.status.name : '';
    // The PC's name is shown as text, whatever it contains.
    this.$('#computer-name').textContent = name;
    document.title = name ? `${name} – Marlune` : 'Marlune';
    if (this.toolbar) this.toolbar.refreshDisplayMenu();
    if (this.updateSection) this.updateSection.render(this.status.update);
  }

  async refreshStatus() {
    try {
      this.setStatus(await api('/api/status'));
    } catch (e) {
      if (e instanceof ApiError && e.needsAuth) this.session.connect();
    }
    return this.status;
  }

  chooseInitialDisplay() {
    const id = chooseDisplay(this.status.displays, { pathId: displayIdFromPath(location.pathname), lastId: this.storage && this.storage.getItem(LAST_DISPLAY_KEY) });
    this.useDisplay(id);
  }

  // Makes id the watched display: its preferences, the address, storage.
  useDisplay(id) {
    this.session.displayId = id;
    const audio = this.prefs ? this.prefs.audio : false;
    this.prefs = loadDisplayPrefs(this.storage, id, this.fpsDefault);
    this.prefs.audio = audio;
    this.prefs.touchViewer = this.touchViewer;
    if (this.storage && id) {
      try {
        this.storage.setItem(LAST_DISPLAY_KEY, id);
      } catch {
        // not remembered
      }
    }
    if (id && displayIdFromPath(location.pathname) !== id && location.pathname !== '/') {
      history.replaceState(null, '', `/display/${encodeURIComponent(id)}`);
    }
    this.zoom.setView(this.prefs.view);
    if (this.settings) this.settings.render();
    if (this.stats) this.stats.setVisible(this.prefs.hud);
    this.updateToolbarState();
  }

  buildSession() {
    const video = this.$('#video');
    const stage = this.$('#stage');
    this.video = video;
    this.stage = stage;
    this.zoom = new ZoomController({ stage, video });
    this.session = new ViewerSession({
      video,
      getStatus: () => this.status,
      getPrefs: async () => {
        await this.refreshMeasured;
        return this.prefs;
      },
      storage: this.storage,
      isHidden: () => document.visibilityState === 'hidden',
    });
    this.controls = new SessionControls({
      sessionPath: (suffix) => (this.session.sessionId ? this.session.sessionPath(suffix) : ''),
      sendText: (text) => this.session.sendText(text),
    });
    this.transfers = new Transfers({
      session: this.session,
      controls: this.controls,
      notify: (text, options) => this.notices.show(text, options),
      consoleFiles: this.consoleFiles,
      listElement: this.$('#transfer-list'),
    });
    this.input = new InputController({
      surface: stage,
      video,
      send: (data, reliable) => this.session.sendInput(data, reliable),
      enabled: () => this.session.connected,
      beforeKey: (e) => this.transfers.beforeKey(e),
    });
    this.input.attach();
    this.touch = new TouchInput({
      surface: stage,
      video,
      zoom: this.zoom,
      send: (data, reliable) => this.session.sendInput(data, reliable),
      seq: this.input.seq,
      mode: () => this.prefs.touch,
      onPointer: (pos) => this.prefs.touch === 'trackpad' && showPointerDot(this.$('#pointer-dot'), video, pos),
    });
    this.touch.attach();
    this.updateWait = new UpdateWait({
      storage: this.sessionStorage,
      reload: () => location.reload(),
      onEnd: (reason) => this.onUpdateWaitEnded(reason),
    });
    this.wireSession();
    this.wireStage();
  }

  // What the session, its controls and the console tell the page.
  wireSession() {
    this.session.addEventListener('state', (e) => this.onSessionState(e.detail));
    this.session.addEventListener('auth', (e) => this.onAuthRequired(e.detail.error));
    this.session.addEventListener('reverse', (e) => this.onReverse(e.detail.error));
    this.session.addEventListener('session', () => this.onSessionStarted());
    this.session.addEventListener('host-message', (e) => this.onHostMessage(e.detail.message));
    this.session.addEventListener('moved', () => this.onMoved());
    this.session.addEventListener('audio-blocked', () => this.onAudioBlocked());
    this.controls.addEventListener('change', (e) => this.onControlsChanged(e.detail));
    this.consoleFiles.addEventListener('local-files', () => {
      if (!this.session.connected || !this.controls.state.clipboard) return;
      this.notices.show(t('localFilesCopied'), {
        actions: [{ label: t('pasteOnPc'), run: () => this.transfers.pasteThroughConsole('button', true) }],
      });
    });
    this.consoleFiles.addEventListener('batch', (e) => {
      const state = e.detail.state;
      if (state === 'too-large') this.notices.show(t('pasteTooLarge'));
      else if (state === 'error') this.notices.show(t('pasteFailed'));
    });
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') this.session.visible();
    });
    window.addEventListener('pagehide', () => this.session.end({ keepalive: true }));
  }

  // Files dropped on the picture go to the PC, to what lies under the drop.
  wireStage() {
    const stage = this.stage;
    const video = this.video;
    stage.addEventListener('dragover', (e) => {
      if (this.session.connected) e.preventDefault();
    });
    stage.addEventListener('drop', (e) => {
      if (!this.session.connected) return;
      e.preventDefault();
      const r = video.getBoundingClientRect();
      const point = { x: Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)), y: Math.min(1, Math.max(0, (e.clientY - r.top) / r.height)) };
      this.transfers.drop(e.dataTransfer, point);
    });
  }

  onSessionState({ state, message, code }) {
    this.updateToolbarState();
    switch (state) {
      case 'connecting':
        return this.overlay.show({ title: t('connectingTitle'), text: t('connectingText'), busy: true });
      case 'reconnecting':
        return this.overlay.show({ title: t('reconnectingTitle'), text: t('reconnectingText'), busy: true });
      case 'connected':
        return this.overlay.show({ title: t('connectedTitle'), text: t('waitingForPicture'), busy: true });
      case 'playing':
        this.overlay.hide();
        this.input.reset();
        return undefined;
      case 'lost':
        return this.overlay.show({ title: t('lostTitle'), text: t('lostText'), error: true, actions: [{ label: t('reconnect'), run: () => this.session.connect(), primary: true }] });
      case 'ended':
        this.controls.sessionEnded();
        return this.overlay.show({ title: t('switchedTitle'), text: t('switchedText'), error: true, actions: [{ label: t('takeBack'), run: () => this.session.connect({ switchDirection: true }), primary: true }] });
      case 'error':
        return this.overlay.show({
          title: code === 'no-decoder' ? t('noDecoderTitle') : t('errorTitle'),
          text: code === 'no-decoder' ? t('noDecoderText', { error: message }) : message,
          error: true,
          actions: [{ label: t('retry'), run: () => this.session.connect(), primary: true }],
        });
      default:
        return undefined;
    }
  }

  async onAuthRequired(error) {
    if (this.authRunning) return;
    this.authRunning = true;
    try {
      if (await this.authFlow.run(error)) {
        await this.refreshStatus();
        this.session.connect();
      }
    } finally {
      this.authRunning = false;
    }
  }

  async onReverse(error) {
    const take = await confirmDialog(t('reverseAsk', { error: error.message }), { yes: t('takeOver'), no: t('cancel') });
    if (take) this.session.connect({ switchDirection: true });
    else this.overlay.show({ title: t('errorTitle'), text: error.message, error: true, actions: [{ label: t('retry'), run: () => this.session.connect(), primary: true }] });
  }

  onMoved() {
    this.overlay.show({ title: t('movedTitle'), text: t('movedText'), actions: [{ label: t('watchHere'), run: () => this.session.connect(), primary: true }] });
  }

  onAudioBlocked() {
    this.notices.show(t('audioBlocked'), {
      actions: [{ label: t('soundOn'), run: () => this.setPref('audio', true) }],
      sticky: true,
    });
  }

  async onSessionStarted() {
    this.input.reset();
    try {
      await this.controls.sessionStarted();
    } catch (e) {
      this.notices.show(e.message);
    }
    if (this.consoleFiles.available) this.consoleFiles.hello(!!this.session.features.clipboardVirtual);
  }

  onHostMessage(m) {
    switch (m.type) {
      case 'host-update-state':
        return this.onUpdateState(m.update || {});
      case 'session-controls':
        this.controls.onHostMessage(m);
        if (m.reason === 'timeout') this.notices.show(t('controlsTimeout'));
        if (m.reason === 'failed') this.notices.show(t('controlsFailed'));
        return undefined;
      case 'type-text-state':
        if (this.toolbar) this.toolbar.showTypingState(m.state);
        if (m.state === 'done') this.notices.show(t('typingDone'), { quiet: true });
        if (m.state === 'cancelled') this.notices.show(t('typingCancelled'), { quiet: true });
        return undefined;
      case 'active-display':
        this.activeDisplay = typeof m.id === 'string' ? m.id : '';
        this.toolbar.refreshDisplayMenu();
        return undefined;
      case 'cursor-embedded':
        this.cursor.embedded = m.embedded === true;
        return this.applyCursor();
      case 'cursor-shape':
        this.cursor.shape = cursorFor(m.cursor);
        return this.applyCursor();
      case 'display-configuration-changed':
        return this.onDisplaysChanged();
      case 'clipboard-pull':
      case 'clipboard-pull-cancel':
      case 'clipboard-virtual-lost':
        this.consoleFiles.forwardHostMessage(m, this.session.sessionId);
        return undefined;
      default:
        return this.transfers.onHostMessage(m);
    }
  }

  applyCursor() {
    this.stage.style.cursor = this.cursor.embedded ? 'none' : this.cursor.shape;
  }

  async onDisplaysChanged() {
    await this.refreshStatus();
    const displays = this.status.displays || [];
    if (!displays.some((d) => d.id === this.session.displayId)) {
      this.useDisplay(chooseDisplay(displays, {}));
      this.session.connect();
    } else if (!this.session.sessionId) {
      this.session.connect();
    }
  }

  onUpdateState(update) {
    if (this.updateSection) this.updateSection.render(update);
    if (update.state === 'installing') this.startUpdateWait(update.available || '');
  }

  startUpdateWait(version) {
    this.session.reconnector.blocked = true;
    this.session.end();
    this.overlay.show({ title: t('updatingTitle'), text: t('updatingText', { version }), busy: true });
    this.updateWait.start(version);
  }

  // A page reloaded during an update carries the version it waited for.
  resumeUpdateWait() {
    const expected = this.sessionStorage ? this.sessionStorage.getItem(UPDATED_VERSION_KEY) : null;
    if (!expected) return false;
    const current = this.status.update && this.status.update.current;
    if (current === expected) {
      this.sessionStorage.removeItem(UPDATED_VERSION_KEY);
      this.notices.show(t('updatedTo', { version: expected }), { plain: true });
      return false;
    }
    this.startUpdateWait(expected);
    return true;
  }

  onUpdateWaitEnded(reason) {
    this.session.reconnector.blocked = false;
    if (reason === 'error') this.notices.show(t('updateFailed'));
    this.session.connect();
  }

  onControlsChanged() {
    this.updateToolbarState();
    if (!this.controls.state.clipboard) this.consoleFiles.stopServing();
  }

  // --- Toolbar ---

  buildToolbar() {
    this.toolbar = new Toolbar({
      storage: this.storage,
      session: this.session,
      controls: this.controls,
      transfers: this.transfers,
      input: this.input,
      notices: this.notices,
      overlay: this.overlay,
      getStatus: () => this.status,
      getPrefs: () => this.prefs,
      setPref: (key, value) => this.setPref(key, value),
      activeDisplay: () => this.activeDisplay,
      switchDisplay: (id, opts) => this.switchDisplay(id, opts),
      refreshStatus: () => this.refreshStatus(),
      togglePanel: (name) => this.panel.toggle(name),
    });
  }

  async switchDisplay(id, { refresh = false } = {}) {
    if (refresh) await this.refreshStatus();
    if (id === this.session.displayId && this.session.sessionId) return;
    this.useDisplay(id);
    const settings = this.prefs.fpsChosen ? { fps: this.prefs.fps } : {};
    await this.session.switchDisplay(id, settings);
  }

  updateToolbarState() {
    if (this.toolbar) this.toolbar.render();
  }

  // --- Side panel ---

  buildPanels() {
    this.panel = new SidePanel(this.$('#side-panel'));
    this.stats = new StatsDisplay({ element: this.$('#hud'), session: this.session });
    this.settings = new SettingsSection({
      root: this.$('[data-section=settings]'),
      getPrefs: async () => {
        await this.refreshMeasured;
        return this.prefs;
      },
      change: (key, value) => this.setPref(key, value),
    });
    this.diagnostics = new DiagnosticsSection({ root: this.$('[data-section=diagnostics]'), getStatus: () => this.status, session: this.session });
    this.updateSection = new UpdateSection({ root: this.$('[data-section=update]'), install: () => this.installUpdate() });
    this.updateSection.render(this.status.update);
    this.remoteFiles = new RemotePane({ root: this.$('#fs-remote'), notify: (text, o) => this.notices.show(text, o), transfers: this.transfers });
    this.localFiles = this.consoleFs.available ? new LocalPane({ root: this.$('#fs-local'), consoleFs: this.consoleFs, remote: this.remoteFiles, notify: (text) => this.notices.show(text), transfers: this.transfers }) : null;
    this.$('#fs-local').hidden = !this.localFiles;
    this.panel.onOpen = (name) => {
      if (name === 'settings') this.settings.render();
      if (name === 'diagnostics') this.diagnostics.render();
      if (name === 'files') {
        this.remoteFiles.start();
        if (this.localFiles) this.localFiles.start();
      }
    };
    this.stats.setVisible(this.prefs.hud);
  }

  async installUpdate() {
    try {
      const answer = await api('/api/update/install', 'POST', {});
      if (answer.update) this.onUpdateState(answer.update);
    } catch (e) {
      this.notices.show(e.message);
    }
  }

  // Applies one preference change and keeps it for the display.
  async setPref(key, value) {
    const before = this.prefs[key];
    if (key === 'fps') {
      this.prefs.fpsChosen = value !== FPS_AUTO;
      this.prefs.fps = value === FPS_AUTO ? this.fpsDefault : value;
    } else {
      this.prefs[key] = value;
    }
    saveDisplayPrefs(this.storage, this.session.displayId, this.prefs);
    this.updateToolbarState();
    switch (key) {
      case 'codec':
        if (before !== value) this.session.connect();
        break;
      case 'fps':
        await this.session.updateStream({ fps: this.prefs.fps });
        break;
      case 'dataSaver':
        await this.session.updateStream({ updateBitrate: true, maxBitrateMbps: value ? 3 : undefined });
        break;
      case 'audio':
        await this.session.setAudio(value);
        break;
      case 'view':
        this.zoom.setView(value);
        break;
      case 'hud':
        this.stats.setVisible(value);
        break;
      default:
        break;
    }
  }
}

function safeStorage(name) {
  try {
    const s = window[name];
    const probe = '__marlune_probe';
    s.setItem(probe, '1');
    s.removeItem(probe);
    return s;
  } catch {
    return null;
  }
}

if (typeof window !== 'undefined' && typeof document !== 'undefined' && !globalThis.__marluneNoStart) {
  const app = new ViewerApp();
  window.__marluneApp = app;
  const run = () =>
    app.start().catch((e) => {
      console.error(e);
      if (app.overlay) app.overlay.show({ title: t('errorTitle'), text: e && e.message ? e.message : String(e), error: true });
    });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
}

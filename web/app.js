// Start-up of the viewer page: the host's status, the display to watch and
// its preferences, and the toolbar's actions. The page's parts live in the
// other modules; this one wires them together.

import { api, ApiError } from './api.js';
import { ConsoleAuth, findConsoleChannel } from './console-auth.js';
import { ConsoleFiles } from './console-files.js';
import { DisplayMenu, DisplayModes } from './display-mode.js';
import { LocalPane, RemotePane } from './files.js';
import { ConsoleFileSystem } from './files-console.js';
import { applyTranslations, chooseLanguage, setLanguage, t } from './i18n.js';
import { cursorFor, InputController } from './input.js';
import { TouchInput } from './input-touch.js';
import { isTouchViewer, showPointerDot, SoftKeyboard } from './mobile-ui.js';
import { AuthFlow, confirmDialog, Notices, Overlay } from './overlay.js';
import { DiagnosticsSection, SettingsSection, SidePanel, StatsDisplay, UpdateSection, UpdateWait, UPDATED_VERSION_KEY } from './panels.js';
import { SessionControls } from './session-controls.js';
import { ViewerSession } from './session.js';
import { Transfers } from './transfer.js';
import { TypeTextDialog } from './type-text.js';
import { ZoomController } from './zoom.js';

export const LAST_DISPLAY_KEY = 'marlune.lastDisplay';
export const DISPLAY_PREFS_PREFIX = 'marlune.display.';
export const PIN_BAR_KEY = 'marlune.pinBar';

// Preferences per display; fps comes from the viewer's screen unless the
// technician chose one. The sound choice is never stored.
export const DEFAULT_PREFS = { codec: 'auto', dataSaver: false, audio: false, touch: 'trackpad', view: 'fit', hud: false };
const STORED_PREFS = ['codec', 'dataSaver', 'touch', 'view', 'hud', 'fps'];
const CODECS = ['auto', 'H264', 'H265'];
const FRAME_RATES = [30, 60, 90, 120];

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

function readJson(storage, key) {
  try {
    return JSON.parse(storage.getItem(key) || 'null');
  } catch {
    return null;
  }
}

// A display's preferences: the defaults, then what was stored for it.
export function loadDisplayPrefs(storage, displayId, defaultFps) {
  const stored = (storage && readJson(storage, DISPLAY_PREFS_PREFIX + displayId)) || {};
  const prefs = { ...DEFAULT_PREFS, fps: defaultFps, fpsChosen: false };
  if (CODECS.includes(stored.codec)) prefs.codec = stored.codec;
  if (typeof stored.dataSaver === 'boolean') prefs.dataSaver = stored.dataSaver;
  if (stored.touch === 'trackpad' || stored.touch === 'touch') prefs.touch = stored.touch;
  if (stored.view === 'fit' || stored.view === 'actual') prefs.view = stored.view;
  if (typeof stored.hud === 'boolean') prefs.hud = stored.hud;
  if (FRAME_RATES.includes(stored.fps)) {
    prefs.fps = stored.fps;
    prefs.fpsChosen = true;
  }
  return prefs;
}

export function saveDisplayPrefs(storage, displayId, prefs) {
  const out = {};
  for (const key of STORED_PREFS) out[key] = prefs[key];
  if (!prefs.fpsChosen) delete out.fps;
  try {
    storage.setItem(DISPLAY_PREFS_PREFIX + displayId, JSON.stringify(out));
  } catch {
    // kept for this page only
  }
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

// The keys of the toolbar's shortcuts menu.
const SHORTCUTS = {
  'key-win': ['MetaLeft'],
  'key-alt-tab': ['AltLeft', 'Tab'],
  'key-print': ['PrintScreen'],
  'key-esc': ['Escape'],
  'key-task-manager': ['ControlLeft', 'ShiftLeft', 'Escape'],
  'key-lock': ['MetaLeft', 'KeyL'],
};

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
    setLanguage(chooseLanguage(navigator.languages || [navigator.language]));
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
    if (this.displayMenu && this.displayMenu.isOpen) this.displayMenu.render();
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
        if (this.typeDialog) this.typeDialog.showState(m.state);
        if (m.state === 'done') this.notices.show(t('typingDone'), { quiet: true });
        if (m.state === 'cancelled') this.notices.show(t('typingCancelled'), { quiet: true });
        return undefined;
      case 'active-display':
        this.activeDisplay = typeof m.id === 'string' ? m.id : '';
        if (this.displayMenu.isOpen) this.displayMenu.render();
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
    const bar = this.$('#toolbar');
    this.toolbar = bar;
    if (this.storage && this.storage.getItem(PIN_BAR_KEY) === '1') bar.classList.add('pinned');
    for (const type of ['keydown', 'keyup']) bar.addEventListener(type, (e) => e.stopPropagation());
    bar.addEventListener('click', (e) => {
      const b = e.target.closest('[data-action]');
      if (b) this.action(b.dataset.action, b);
    });
    this.displayMenu = new DisplayMenu({
      root: this.$('#display-menu'),
      modes: new DisplayModes({ sessionId: () => this.session.sessionId }),
      getStatus: () => this.status,
      currentDisplay: () => this.session.displayId,
      activeDisplay: () => this.activeDisplay,
      switchTo: (id, opts) => this.switchDisplay(id, opts),
      notify: (text) => this.notices.show(text),
      changed: () => this.refreshStatus(),
    });
    this.keysMenu = this.$('#keys-menu');
    this.keysMenu.addEventListener('click', (e) => {
      const b = e.target.closest('[data-keys]');
      if (!b) return;
      this.keysMenu.hidden = true;
      if (b.dataset.keys === 'ctrl-alt-del') this.ctrlAltDel();
      else this.input.pressKeys(SHORTCUTS[b.dataset.keys] || []);
    });
    // An unpinned toolbar shows itself when the pointer nears the top.
    document.addEventListener('pointermove', (e) => {
      if (e.clientY < 8) bar.classList.add('shown');
      else if (e.clientY > bar.getBoundingClientRect().bottom + 40 && !bar.matches(':hover') && !this.$('#display-menu').matches(':hover')) bar.classList.remove('shown');
    });
    document.addEventListener('fullscreenchange', () => this.updateToolbarState());
    this.typeDialog = new TypeTextDialog({
      send: (m) => this.session.sendText(m),
      typeTextAvailable: () => this.status.typeText === true,
      notify: (text) => this.notices.show(text),
    });
    new SoftKeyboard({ button: this.$('[data-action=keyboard]'), sendText: (m) => this.session.sendText(m), pressKey: (codes) => this.input.pressKeys(codes) });
  }

  async action(name, button) {
    try {
      switch (name) {
        case 'displays':
          return await this.displayMenu.toggle();
        case 'keys':
          this.keysMenu.hidden = !this.keysMenu.hidden;
          return undefined;
        case 'fullscreen':
          return await this.toggleFullscreen();
        case 'type-text':
          return this.typeDialog.open();
        case 'send-clipboard':
          if (!(await this.transfers.sendLocalClipboard())) return undefined;
          return this.notices.show(t('clipboardSent'), { quiet: true });
        case 'audio':
          return await this.setPref('audio', !this.prefs.audio);
        case 'block-input':
          return await this.controls.set({ blockInput: !this.controls.state.blockInput });
        case 'privacy':
          return await this.controls.set({ privacy: !this.controls.state.privacy });
        case 'clipboard':
          return await this.controls.set({ clipboard: !this.controls.state.clipboard });
        case 'elevate':
          return await this.elevate();
        case 'transfers':
        case 'files':
        case 'settings':
        case 'diagnostics':
        case 'update':
          return this.panel.toggle(name);
        case 'hud':
          return await this.setPref('hud', !this.prefs.hud);
        case 'pin':
          return this.togglePin();
        case 'disconnect':
          this.session.end();
          return this.overlay.show({ title: t('disconnectedTitle'), text: t('disconnectedText'), actions: [{ label: t('reconnect'), run: () => this.session.connect(), primary: true }] });
        default:
          return undefined;
      }
    } catch (e) {
      this.notices.show(e && e.message ? e.message : String(e));
      return undefined;
    } finally {
      if (button) button.blur();
    }
  }

  async ctrlAltDel() {
    try {
      await api('/api/sas', 'POST', {});
      this.notices.show(t('ctrlAltDelSent'), { quiet: true });
    } catch (e) {
      if (e instanceof ApiError && e.code === 'needs-elevation') {
        if (await confirmDialog(t('needsElevationAsk', { error: e.message }), { yes: t('requestElevation'), no: t('cancel') })) await this.elevate();
        return;
      }
      this.notices.show(e.message);
    }
  }

  async elevate() {
    const answer = await api('/api/elevate', 'POST', {});
    this.notices.show(answer.elevated ? t('alreadyElevated') : t('elevationRequested'));
  }

  async toggleFullscreen() {
    if (document.fullscreenElement) {
      if (navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
      await document.exitFullscreen();
      return;
    }
    await document.documentElement.requestFullscreen();
    // In full screen, system keys (Escape, Alt+Tab where allowed) go to the PC.
    if (navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock().catch(() => {});
  }

  togglePin() {
    const pinned = this.toolbar.classList.toggle('pinned');
    try {
      if (pinned) this.storage.setItem(PIN_BAR_KEY, '1');
      else this.storage.removeItem(PIN_BAR_KEY);
    } catch {
      // not remembered
    }
    this.updateToolbarState();
  }

  async switchDisplay(id, { refresh = false } = {}) {
    if (refresh) await this.refreshStatus();
    if (id === this.session.displayId && this.session.sessionId) return;
    this.useDisplay(id);
    const settings = this.prefs.fpsChosen ? { fps: this.prefs.fps } : {};
    await this.session.switchDisplay(id, settings);
  }

  updateToolbarState() {
    const bar = this.toolbar;
    if (!bar) return;
    const set = (action, on) => {
      const b = bar.querySelector(`[data-action=${action}]`);
      if (b) b.setAttribute('aria-pressed', String(!!on));
    };
    set('audio', this.prefs && this.prefs.audio);
    set('block-input', this.controls.state.blockInput);
    set('privacy', this.controls.state.privacy);
    set('clipboard', this.controls.state.clipboard);
    set('hud', this.prefs && this.prefs.hud);
    set('pin', bar.classList.contains('pinned'));
    set('fullscreen', !!document.fullscreenElement);
    const live = this.session.connected;
    for (const b of bar.querySelectorAll('[data-needs-session]')) b.disabled = !live;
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
      this.prefs.fpsChosen = value !== 'auto';
      this.prefs.fps = value === 'auto' ? this.fpsDefault : value;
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

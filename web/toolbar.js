// The toolbar over the picture: what its buttons do, their pressed and
// enabled states, pinning (remembered by the browser), the slide-in at the
// top edge, and the menus and dialogs it opens (displays, keys, typing a
// text, the soft keyboard).

import { api, ApiError } from './api.js';
import { DisplayMenu, DisplayModes } from './display-mode.js';
import { t } from './i18n.js';
import { SoftKeyboard } from './mobile-ui.js';
import { confirmDialog } from './overlay.js';
import { TypeTextDialog } from './type-text.js';

export const PIN_BAR_KEY = 'marlune.pinBar';

// The keys of the shortcuts menu.
const SHORTCUTS = {
  'key-win': ['MetaLeft'],
  'key-alt-tab': ['AltLeft', 'Tab'],
  'key-print': ['PrintScreen'],
  'key-esc': ['Escape'],
  'key-task-manager': ['ControlLeft', 'ShiftLeft', 'Escape'],
  'key-lock': ['MetaLeft', 'KeyL'],
};

// An unpinned toolbar shows itself when the pointer comes this near the
// top edge, and hides once the pointer is this far below it.
const SHOW_EDGE_PX = 8;
const HIDE_MARGIN_PX = 40;

export class Toolbar {
  // The page's parts the buttons act on. getPrefs gives the watched
  // display's preferences (null before one is chosen), setPref changes
  // one, togglePanel opens or closes a side-panel tab, switchDisplay and
  // refreshStatus come from the page.
  constructor({ storage, session, controls, transfers, input, notices, overlay, getStatus, getPrefs, setPref, activeDisplay, switchDisplay, refreshStatus, togglePanel }) {
    this.storage = storage;
    this.session = session;
    this.controls = controls;
    this.transfers = transfers;
    this.input = input;
    this.notices = notices;
    this.overlay = overlay;
    this.getStatus = getStatus;
    this.getPrefs = getPrefs;
    this.setPref = setPref;
    this.togglePanel = togglePanel;
    this.bar = document.querySelector('#toolbar');
    if (this.storage && this.storage.getItem(PIN_BAR_KEY) === '1') this.bar.classList.add('pinned');
    this.displayMenu = new DisplayMenu({
      root: document.querySelector('#display-menu'),
      modes: new DisplayModes({ sessionId: () => session.sessionId }),
      getStatus,
      currentDisplay: () => session.displayId,
      activeDisplay,
      switchTo: switchDisplay,
      notify: (text) => notices.show(text),
      changed: refreshStatus,
    });
    this.keysMenu = document.querySelector('#keys-menu');
    this.typeDialog = new TypeTextDialog({
      send: (m) => session.sendText(m),
      typeTextAvailable: () => getStatus().typeText === true,
      notify: (text) => notices.show(text),
    });
    new SoftKeyboard({ button: this.bar.querySelector('[data-action=keyboard]'), sendText: (m) => session.sendText(m), pressKey: (codes) => input.pressKeys(codes) });
    this.wire();
  }

  wire() {
    const bar = this.bar;
    // Keys typed into the toolbar stay there; they are not the PC's.
    for (const type of ['keydown', 'keyup']) bar.addEventListener(type, (e) => e.stopPropagation());
    bar.addEventListener('click', (e) => {
      const b = e.target.closest('[data-action]');
      if (b) this.action(b.dataset.action, b);
    });
    this.keysMenu.addEventListener('click', (e) => {
      const b = e.target.closest('[data-keys]');
      if (!b) return;
      this.keysMenu.hidden = true;
      if (b.dataset.keys === 'ctrl-alt-del') this.ctrlAltDel();
      else this.input.pressKeys(SHORTCUTS[b.dataset.keys] || []);
    });
    document.addEventListener('pointermove', (e) => {
      if (e.clientY < SHOW_EDGE_PX) bar.classList.add('shown');
      else if (e.clientY > bar.getBoundingClientRect().bottom + HIDE_MARGIN_PX && !bar.matches(':hover') && !this.displayMenu.root.matches(':hover')) bar.classList.remove('shown');
    });
    document.addEventListener('fullscreenchange', () => this.render());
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
          return await this.setPref('audio', !this.getPrefs().audio);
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
          return this.togglePanel(name);
        case 'hud':
          return await this.setPref('hud', !this.getPrefs().hud);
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
    const pinned = this.bar.classList.toggle('pinned');
    try {
      if (pinned) this.storage.setItem(PIN_BAR_KEY, '1');
      else this.storage.removeItem(PIN_BAR_KEY);
    } catch {
      // not remembered
    }
    this.render();
  }

  // The display menu shows the displays anew while it is open.
  refreshDisplayMenu() {
    if (this.displayMenu.isOpen) this.displayMenu.render();
  }

  showTypingState(state) {
    this.typeDialog.showState(state);
  }

  // Pressed buttons show what is on; the buttons that act on the PC work
  // only while a session is live.
  render() {
    const prefs = this.getPrefs();
    const on = {
      audio: prefs && prefs.audio,
      'block-input': this.controls.state.blockInput,
      privacy: this.controls.state.privacy,
      clipboard: this.controls.state.clipboard,
      hud: prefs && prefs.hud,
      pin: this.bar.classList.contains('pinned'),
      fullscreen: !!document.fullscreenElement,
    };
    for (const [action, pressed] of Object.entries(on)) {
      const b = this.bar.querySelector(`[data-action=${action}]`);
      if (b) b.setAttribute('aria-pressed', String(!!pressed));
    }
    const live = this.session.connected;
    for (const b of this.bar.querySelectorAll('[data-needs-session]')) b.disabled = !live;
  }
}

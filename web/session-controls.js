// The session's controls: blocking the PC's own input, the privacy screen
// and the clipboard switch. While blocking or privacy is on the host must
// hear "controls-alive" regularly, or it lifts both.

import { api as defaultApi } from './api.js';

// Well inside the host's 15 s control lease.
export const CONTROLS_ALIVE_MS = 4000;

const realTimers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id),
};

export class SessionControls extends EventTarget {
  constructor({ sessionPath, sendText, api = defaultApi, timers = realTimers }) {
    super();
    this.sessionPath = sessionPath;
    this.sendText = sendText;
    this.api = api;
    this.timers = timers;
    this.state = { blockInput: false, privacy: false, clipboard: true };
    // Survives reconnections: a clipboard the technician switched off
    // stays off in the next session.
    this.clipboardWanted = true;
    this.alive = 0;
  }

  emit(reason = '') {
    this.dispatchEvent(new CustomEvent('change', { detail: { ...this.state, reason } }));
  }

  // A new session starts with blocking and privacy off and the clipboard
  // on; a clipboard switched off before is switched off again.
  async sessionStarted() {
    this.apply({ blockInput: false, privacy: false, clipboard: true });
    if (!this.clipboardWanted) await this.set({ clipboard: false });
  }

  sessionEnded() {
    this.apply({ blockInput: false, privacy: false, clipboard: this.clipboardWanted });
  }

  apply(state, reason = '') {
    this.state = {
      blockInput: !!state.blockInput,
      privacy: !!state.privacy,
      clipboard: state.clipboard !== false,
    };
    this.updateAlive();
    this.emit(reason);
  }

  updateAlive() {
    const need = this.state.blockInput || this.state.privacy;
    if (need && !this.alive) {
      this.alive = this.timers.setInterval(() => this.sendText('controls-alive'), CONTROLS_ALIVE_MS);
    } else if (!need && this.alive) {
      this.timers.clearInterval(this.alive);
      this.alive = 0;
    }
  }

  // Changes some of the controls; the host answers with the state it applied.
  async set(changes) {
    if (typeof changes.clipboard === 'boolean') this.clipboardWanted = changes.clipboard;
    const path = this.sessionPath('/controls');
    if (!path) return this.state;
    const answer = await this.api(path, 'POST', changes);
    this.apply(answer);
    return this.state;
  }

  // The host's "session-controls" message; reason "timeout" or "failed"
  // says why it changed them.
  onHostMessage(message) {
    this.apply(message, typeof message.reason === 'string' ? message.reason : '');
  }
}

// The connection overlay with its login form, the notices, and the login
// itself: which prompt each of the host's codes needs, with the console's
// stored credentials tried first.

import { api as defaultApi, ApiError } from './api.js';
import { t } from './i18n.js';

// A PIN is typed with blanks now and then ("123 456"); the host wants
// the digits.
export function normalizePin(text) {
  return String(text).replace(/\s+/g, '');
}

// What the overlay shows for a login code of the host: the form's field
// ("pin", "password" or none) and the text.
export function promptFor(code, hostMessage = '') {
  switch (code) {
    case 'pin-required':
      return { field: 'pin', title: t('authPinTitle'), text: t('authPinText') };
    case 'password-required':
      return { field: 'password', title: t('authPasswordTitle'), text: t('authPasswordText') };
    case 'locked':
      return { field: 'keep', title: t('authLockedTitle'), text: hostMessage || t('authLockedText'), error: true };
    default:
      return { field: '', title: t('authTicketTitle'), text: t('authTicketText') };
  }
}

export class Overlay {
  constructor(root) {
    this.root = root;
    this.title = root.querySelector('#overlay-title');
    this.text = root.querySelector('#overlay-text');
    this.spinner = root.querySelector('.spinner');
    this.actions = root.querySelector('#overlay-actions');
    this.form = root.querySelector('#auth-form');
    this.pin = root.querySelector('#auth-pin');
    this.password = root.querySelector('#auth-password');
    this.remember = root.querySelector('#auth-remember');
    this.rememberRow = root.querySelector('#auth-remember-row');
    this.error = root.querySelector('#auth-error');
    this.field = 'pin';
    this.onSubmit = null;
    this.form.addEventListener('submit', (e) => {
      e.preventDefault();
      if (this.onSubmit) this.onSubmit(this.value());
    });
    // Typing in the form never reaches the PC.
    for (const type of ['keydown', 'keyup']) this.form.addEventListener(type, (e) => e.stopPropagation());
  }

  hide() {
    this.root.hidden = true;
    this.onSubmit = null;
  }

  // Shows a state: title, text, a spinner while busy, optional buttons.
  show({ title = '', text = '', busy = false, actions = [], error = false }) {
    this.root.hidden = false;
    this.root.classList.toggle('error', !!error);
    this.title.textContent = title;
    this.text.textContent = text;
    this.spinner.hidden = !busy;
    this.form.hidden = true;
    this.setActions(actions);
  }

  setActions(actions) {
    this.actions.replaceChildren();
    for (const a of actions) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = a.label;
      if (a.primary) b.className = 'primary';
      b.addEventListener('click', a.run);
      this.actions.append(b);
    }
  }

  // Shows the login form for a field ("pin" or "password"; "keep" keeps the
  // last one) and calls onSubmit({value, remember}).
  showForm({ field, title, text, error = '', rememberable = false, onSubmit }) {
    this.show({ title, text, error: !!error });
    if (field !== 'keep') this.field = field;
    this.form.hidden = false;
    this.pin.parentElement.hidden = this.field !== 'pin';
    this.password.parentElement.hidden = this.field !== 'password';
    this.rememberRow.hidden = !rememberable;
    this.error.textContent = error;
    this.onSubmit = onSubmit;
    const input = this.field === 'pin' ? this.pin : this.password;
    input.value = '';
    input.focus();
  }

  value() {
    const raw = this.field === 'pin' ? normalizePin(this.pin.value) : this.password.value;
    return { field: this.field, value: raw, remember: !!this.remember.checked };
  }

  setBusy(busy) {
    for (const el of this.form.querySelectorAll('input, button')) el.disabled = busy;
  }
}

// Short notices at the bottom of the page. Texts are always set as text:
// names that come from the PC never become markup.
export class Notices {
  constructor(root) {
    this.root = root;
  }

  show(text, { actions = [], sticky = false, quiet = false } = {}) {
    const item = document.createElement('div');
    item.className = quiet ? 'notice quiet' : 'notice';
    item.setAttribute('role', 'status');
    const span = document.createElement('span');
    span.textContent = text;
    item.append(span);
    const close = () => item.remove();
    for (const a of actions) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = a.label;
      b.addEventListener('click', () => {
        close();
        a.run();
      });
      item.append(b);
    }
    const x = document.createElement('button');
    x.type = 'button';
    x.className = 'notice-close';
    x.setAttribute('aria-label', t('close'));
    x.textContent = '×';
    x.addEventListener('click', close);
    item.append(x);
    this.root.append(item);
    while (this.root.children.length > 4) this.root.firstElementChild.remove();
    if (!sticky) setTimeout(close, quiet ? 2500 : 6000);
    return close;
  }
}

// Asks the technician a yes/no question in a small dialog.
export function confirmDialog(question, { yes = t('yes'), no = t('no') } = {}) {
  return new Promise((resolve) => {
    const dialog = document.createElement('dialog');
    dialog.className = 'confirm-dialog';
    const p = document.createElement('p');
    p.textContent = question;
    const buttons = document.createElement('div');
    buttons.className = 'dialog-buttons';
    const answer = (value) => {
      dialog.close();
      dialog.remove();
      resolve(value);
    };
    const noButton = document.createElement('button');
    noButton.type = 'button';
    noButton.textContent = no;
    noButton.addEventListener('click', () => answer(false));
    const yesButton = document.createElement('button');
    yesButton.type = 'button';
    yesButton.className = 'primary';
    yesButton.textContent = yes;
    yesButton.addEventListener('click', () => answer(true));
    buttons.append(noButton, yesButton);
    dialog.append(p, buttons);
    dialog.addEventListener('cancel', () => answer(false));
    for (const type of ['keydown', 'keyup']) dialog.addEventListener(type, (e) => e.stopPropagation());
    document.body.append(dialog);
    dialog.showModal();
  });
}

// The login: runs the prompts a host code asks for until the browser's
// session is complete. Resolves true when complete, false when the
// technician has to start over from the console.
export class AuthFlow {
  constructor({ overlay, consoleAuth, api = defaultApi }) {
    this.overlay = overlay;
    this.consoleAuth = consoleAuth;
    this.api = api;
  }

  async run(error) {
    let state = { code: error && error.code ? error.code : 'ticket-required', message: error ? error.message : '', refused: false };
    for (;;) {
      if (state.code === 'ticket-required') return this.ticket();
      if (state.code === 'pin-required' || state.code === 'password-required') {
        const stored = await this.tryStored(state.code);
        if (stored === true) return true;
        if (stored) {
          state = stored;
          continue;
        }
      }
      const next = await this.form(state);
      if (next === true) return true;
      state = next;
    }
  }

  // No login session: only the console can start one with a ticket.
  async ticket() {
    const reply = this.consoleAuth ? await this.consoleAuth.ask('ticket') : null;
    await this.awaitConsoleReload(reply);
    const prompt = promptFor('ticket-required');
    this.overlay.show({ title: prompt.title, text: prompt.text, error: true, actions: [{ label: t('retry'), run: () => location.reload() }] });
    return false;
  }

  // A console that answers that it reloads the page (with a ticket) gets
  // its time before the page shows a prompt of its own.
  async awaitConsoleReload(reply) {
    if (!reply || !reply.navigating) return;
    this.overlay.show({ title: t('authConsoleTitle'), text: t('authConsoleNavigating'), busy: true });
    await this.consoleAuth.waitForNavigation();
  }

  // The console's stored PIN or password: true when it completed the
  // login, the next {code, message} when it was refused, null when there
  // was none.
  async tryStored(code) {
    if (!this.consoleAuth || !this.consoleAuth.available) return null;
    const kind = code === 'pin-required' ? 'passcode' : 'password';
    this.overlay.show({ title: t('authConsoleTitle'), text: t('authConsoleAsking'), busy: true });
    const reply = await this.consoleAuth.ask(kind);
    const value = reply ? (kind === 'passcode' ? normalizePin(reply.token) : reply.password) : '';
    if (!value) {
      await this.awaitConsoleReload(reply);
      return null;
    }
    const result = await this.submit(kind, value);
    if (result === true) return true;
    if (result.code === kind.replace('passcode', 'pin') + '-required') {
      this.consoleAuth.refused(kind);
      return null;
    }
    return result;
  }

  // Posts a credential: true when the session is complete, else the next
  // {code, message} (the same code with the host's error when refused).
  async submit(kind, value) {
    try {
      const answer = await this.api('/api/auth', 'POST', kind === 'passcode' ? { token: value } : { password: value });
      if (answer.passwordRequired) return { code: 'password-required', message: '', refused: false, accepted: true };
      return true;
    } catch (e) {
      if (e instanceof ApiError) return { code: e.code || (e.status === 429 ? 'locked' : kind === 'passcode' ? 'pin-required' : 'password-required'), message: e.message, refused: true };
      return { code: kind === 'passcode' ? 'pin-required' : 'password-required', message: e.message, refused: true };
    }
  }

  form({ code, message, refused }) {
    const prompt = promptFor(code, message);
    return new Promise((resolve) => {
      this.overlay.showForm({
        field: prompt.field,
        title: prompt.title,
        text: prompt.text,
        error: refused && code !== 'locked' ? message : '',
        rememberable: !!(this.consoleAuth && this.consoleAuth.available),
        onSubmit: async ({ field, value, remember }) => {
          if (!value) return;
          const kind = field === 'pin' ? 'passcode' : 'password';
          this.overlay.setBusy(true);
          const result = await this.submit(kind, value);
          this.overlay.setBusy(false);
          if (result === true || result.accepted) {
            if (this.consoleAuth) this.consoleAuth.accepted(kind, value, remember);
          }
          resolve(result);
        },
      });
    });
  }
}

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ApiError } from '../../web/api.js';
import { AuthFlow, normalizePin, promptFor } from '../../web/overlay.js';
import { setLanguage } from '../../web/i18n.js';

setLanguage('en');

// An overlay that records what it shows and lets the test fill the form.
function fakeOverlay() {
  const o = {
    shown: [],
    forms: [],
    show(state) {
      this.shown.push(state);
    },
    showForm(form) {
      this.forms.push(form);
      if (this.onForm) this.onForm(form);
    },
    setBusy() {},
  };
  return o;
}

// A host whose /api/auth accepts PIN 123456, then asks for the password
// "secret" when passwordNext is set.
function fakeHost({ passwordNext = false } = {}) {
  const posts = [];
  const api = async (path, method, body) => {
    posts.push(body);
    if ('token' in body) {
      if (body.token !== '123456') throw new ApiError('PIN errato.', { status: 401, code: 'pin-required', authRequired: true });
      return { ok: true, passwordRequired: passwordNext };
    }
    if (body.password !== 'secret') throw new ApiError('Password di accesso errata.', { status: 401, code: 'password-required', authRequired: true });
    return { ok: true, passwordRequired: false };
  };
  return { api, posts };
}

function fakeConsoleAuth(replies) {
  const log = [];
  return {
    log,
    available: true,
    async ask(kind) {
      log.push(['ask', kind]);
      return replies[kind] || null;
    },
    accepted(kind, value, remember) {
      log.push(['ok', kind, value, remember]);
    },
    refused(kind) {
      log.push(['bad', kind]);
    },
    waitForNavigation: async () => log.push(['wait']),
  };
}

const pinRequired = new ApiError('Inserisci il PIN di questo dispositivo.', { status: 401, code: 'pin-required', authRequired: true });

test('a PIN typed in the form, then the password the host asks for next', async () => {
  const overlay = fakeOverlay();
  const { api, posts } = fakeHost({ passwordNext: true });
  const answers = [{ field: 'pin', value: '999999' }, { field: 'pin', value: normalizePin(' 123 456 ') }, { field: 'password', value: 'secret' }];
  overlay.onForm = (form) => setTimeout(() => form.onSubmit({ ...answers.shift(), remember: false }), 0);
  assert.equal(await new AuthFlow({ overlay, consoleAuth: null, api }).run(pinRequired), true);
  assert.deepEqual(posts, [{ token: '999999' }, { token: '123456' }, { password: 'secret' }]);
  assert.deepEqual(overlay.forms.map((f) => [f.field, f.error]), [['pin', ''], ['pin', 'PIN errato.'], ['password', '']]);
});

test('the console\'s stored PIN is tried first; a refused one is reported and the form follows', async () => {
  const overlay = fakeOverlay();
  const { api, posts } = fakeHost();
  const consoleAuth = fakeConsoleAuth({ passcode: { token: '111 111', password: '', navigating: false } });
  overlay.onForm = (form) => setTimeout(() => form.onSubmit({ field: 'pin', value: '123456', remember: true }), 0);
  assert.equal(await new AuthFlow({ overlay, consoleAuth, api }).run(pinRequired), true);
  assert.deepEqual(posts, [{ token: '111111' }, { token: '123456' }]);
  assert.deepEqual(consoleAuth.log, [['ask', 'passcode'], ['bad', 'passcode'], ['ok', 'passcode', '123456', true]]);
});

test('a locked login shows the form with the host\'s message', async () => {
  const overlay = fakeOverlay();
  const locked = new ApiError('Troppi tentativi sbagliati su questo PC. Riprova tra qualche minuto.', { status: 429, code: 'locked', authRequired: true });
  const flow = new AuthFlow({ overlay, consoleAuth: null, api: fakeHost().api });
  flow.run(locked);
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(overlay.forms.length, 1);
  assert.equal(overlay.forms[0].text, locked.message);
  assert.equal(overlay.forms[0].field, 'keep');
  assert.deepEqual(promptFor('locked', ''), { field: 'keep', title: 'Too many attempts', text: 'Too many wrong attempts on this PC. Try again in a few minutes.', error: true });
});

test('without a ticket only the console can help: it is asked, and its reload awaited', async () => {
  const overlay = fakeOverlay();
  const consoleAuth = fakeConsoleAuth({ ticket: { token: '', password: '', navigating: true } });
  const ticket = new ApiError('Collegati dalla Console Marlune o dal CRM.', { status: 401, code: 'ticket-required', authRequired: true });
  assert.equal(await new AuthFlow({ overlay, consoleAuth, api: fakeHost().api }).run(ticket), false);
  assert.deepEqual(consoleAuth.log, [['ask', 'ticket'], ['wait']]);
  assert.equal(overlay.forms.length, 0);
  assert.equal(overlay.shown.at(-1).title, 'Open from the console');
});

test('a console that reloads the page instead of giving the PIN is awaited before the form', async () => {
  const overlay = fakeOverlay();
  const consoleAuth = fakeConsoleAuth({ passcode: { token: '', password: '', navigating: true } });
  overlay.onForm = (form) => {
    consoleAuth.log.push(['form', form.field]);
    setTimeout(() => form.onSubmit({ field: 'pin', value: '123456', remember: false }), 0);
  };
  assert.equal(await new AuthFlow({ overlay, consoleAuth, api: fakeHost().api }).run(pinRequired), true);
  assert.deepEqual(consoleAuth.log, [['ask', 'passcode'], ['wait'], ['form', 'pin'], ['ok', 'passcode', '123456', false]]);
});

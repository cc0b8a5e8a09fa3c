// Sending text to be typed on the PC: the splitter that turns a text into
// the host's messages, and the small dialog the toolbar opens.

import { t } from './i18n.js';

// The host types at most this much per request and takes it in pieces of
// this size (counted in UTF-16 units, as the host counts).
export const TYPE_TEXT_MAX = 10000;
export const TYPE_TEXT_PIECE = 1024;

function isHighSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code) {
  return code >= 0xdc00 && code <= 0xdfff;
}

// A cut at index must not fall inside a CR LF pair or a surrogate pair.
function safeCut(text, index) {
  if (index <= 0 || index >= text.length) return index;
  const before = text.charCodeAt(index - 1);
  const after = text.charCodeAt(index);
  if ((before === 13 && after === 10) || (isHighSurrogate(before) && isLowSurrogate(after))) return index - 1;
  return index;
}

// A one-line text copied with its line break would press Enter at the end;
// that break is dropped. Texts of several lines keep theirs.
export function dropTrailingBreak(text) {
  const m = /(\r\n|\n|\r)$/.exec(text);
  if (!m) return text;
  const body = text.slice(0, text.length - m[1].length);
  return /[\r\n]/.test(body) ? text : body;
}

// Splits a text into the pieces the host takes: {pieces, truncated}.
export function splitTypingText(text) {
  let rest = dropTrailingBreak(String(text));
  let truncated = false;
  if (rest.length > TYPE_TEXT_MAX) {
    rest = rest.slice(0, safeCut(rest, TYPE_TEXT_MAX));
    truncated = true;
  }
  const pieces = [];
  while (rest.length > 0) {
    const cut = rest.length <= TYPE_TEXT_PIECE ? rest.length : safeCut(rest, TYPE_TEXT_PIECE);
    pieces.push(rest.slice(0, cut));
    rest = rest.slice(cut);
  }
  return { pieces, truncated };
}

// The data-channel messages for a text: "type-text" for the host's typing
// worker (through the PC's keyboard layout), else plain "text" messages.
export function typingMessages(text, typeTextAvailable) {
  const { pieces, truncated } = splitTypingText(text);
  const type = typeTextAvailable ? 'type-text' : 'text';
  return { messages: pieces.map((piece) => JSON.stringify({ type, text: piece })), truncated };
}

export const CANCEL_TYPING_MESSAGE = JSON.stringify({ type: 'type-text', action: 'cancel' });

// The dialog: a text area, send and cancel, and the host's typing state.
export class TypeTextDialog {
  constructor({ send, typeTextAvailable, notify }) {
    this.send = send;
    this.typeTextAvailable = typeTextAvailable;
    this.notify = notify;
    this.root = null;
    this.state = 'idle';
  }

  build() {
    const root = document.createElement('dialog');
    root.className = 'type-text-dialog';
    root.innerHTML = `
      <form method="dialog">
        <h2 data-i18n="typeTextTitle"></h2>
        <textarea rows="8" maxlength="${TYPE_TEXT_MAX + 2}" spellcheck="false"></textarea>
        <p class="type-text-status" aria-live="polite"></p>
        <div class="dialog-buttons">
          <button type="button" value="cancel" class="type-text-stop" data-i18n="typeTextStop"></button>
          <button type="button" value="close" class="type-text-close" data-i18n="close"></button>
          <button type="submit" value="send" class="primary" data-i18n="typeTextSend"></button>
        </div>
      </form>`;
    for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
    this.area = root.querySelector('textarea');
    this.status = root.querySelector('.type-text-status');
    root.querySelector('form').addEventListener('submit', (e) => {
      e.preventDefault();
      this.submit();
    });
    root.querySelector('.type-text-stop').addEventListener('click', () => this.send(CANCEL_TYPING_MESSAGE));
    root.querySelector('.type-text-close').addEventListener('click', () => root.close());
    // Keys typed here are for the dialog, not for the PC.
    root.addEventListener('keydown', (e) => e.stopPropagation());
    root.addEventListener('keyup', (e) => e.stopPropagation());
    document.body.appendChild(root);
    this.root = root;
  }

  open() {
    if (!this.root) this.build();
    this.showState(this.state);
    this.root.showModal();
    this.area.focus();
  }

  submit() {
    const text = this.area.value;
    if (!text) return;
    const { messages, truncated } = typingMessages(text, this.typeTextAvailable());
    let sent = true;
    for (const m of messages) sent = this.send(m) && sent;
    if (!sent) {
      this.status.textContent = t('notConnected');
      return;
    }
    if (truncated) this.notify(t('typeTextTruncated', { max: TYPE_TEXT_MAX }));
    this.area.value = '';
    this.root.close();
  }

  // The host's "type-text-state": typing, done or cancelled.
  showState(state) {
    this.state = state;
    if (this.status) this.status.textContent = state === 'typing' ? t('typingNow') : state === 'cancelled' ? t('typingCancelled') : '';
  }
}

// Clipboard files with the technician console: the capability exchange,
// uploads of the technician's copied files, copies of the PC's clipboard
// files to the technician's machine, and the virtual clipboard files the
// console serves (the host's pulls are forwarded to it).

// The console must answer the hello and a paste request this fast.
export const HELLO_TIMEOUT_MS = 1500;
export const PASTE_REPLY_MS = 1500;
// Upload batches whose progress is remembered.
export const REMEMBERED_BATCHES = 16;
// This client's version of the exchange.
export const CONSOLE_FILES_VERSION = 2;

export function isHexId32(text) {
  return typeof text === 'string' && /^[0-9a-f]{32}$/.test(text);
}

function isCount(n) {
  return Number.isInteger(n) && n >= 0;
}

// A host message about virtual clipboard files as the console's message,
// or null when it is malformed.
export function pullMessageFor(message, sessionId) {
  switch (message.type) {
    case 'clipboard-pull':
      if (!isHexId32(message.list) || !isHexId32(message.pull) || !isCount(message.index) || !isCount(message.offset)) return null;
      return { type: 'marlune-clip-pull', session: sessionId, list: message.list, pull: message.pull, index: message.index, offset: message.offset };
    case 'clipboard-pull-cancel':
      return isHexId32(message.pull) ? { type: 'marlune-clip-pull-cancel', pull: message.pull } : null;
    case 'clipboard-virtual-lost':
      return isHexId32(message.list) ? { type: 'marlune-clip-lost', list: message.list } : null;
    default:
      return null;
  }
}

export class ConsoleFiles extends EventTarget {
  constructor(channel) {
    super();
    this.channel = channel;
    this.capabilities = { version: 0, clipServe: false, clipVirtual: false };
    this.batches = new Map();
    if (!channel) return;
    channel.on('marlune-paste-files-status', (m) => this.onBatchStatus(m));
    channel.on('marlune-local-files-available', () => this.emit('local-files'));
    channel.on('marlune-remote-files-status', (m) => this.emit('remote-status', m));
    channel.on('marlune-clip-serve-status', (m) => this.emit('serve-status', m));
    channel.on('marlune-fs-hello', (m) => this.setCapabilities(m));
  }

  emit(type, detail = {}) {
    this.dispatchEvent(new CustomEvent(type, { detail }));
  }

  get available() {
    return !!this.channel;
  }

  // Virtual clipboard files need a console of version 2 or later that
  // serves them.
  get servesVirtualClipboard() {
    return this.capabilities.version >= 2 && this.capabilities.clipServe === true;
  }

  setCapabilities(m) {
    this.capabilities = {
      version: Number.isInteger(m.version) ? m.version : 0,
      clipServe: m.clipServe === true,
      clipVirtual: m.clipVirtual === true,
    };
  }

  // Exchanges capabilities; no answer in time means none.
  async hello(clipVirtual) {
    if (!this.channel) return this.capabilities;
    const reply = await this.channel.request(
      { type: 'marlune-fs-hello', version: CONSOLE_FILES_VERSION, clipServe: false, clipVirtual: !!clipVirtual },
      'marlune-fs-hello',
      HELLO_TIMEOUT_MS,
    );
    if (reply) this.setCapabilities(reply);
    return this.capabilities;
  }

  // Asks the console to upload (announce) the technician's copied files;
  // its answer {status: "empty" | "own" | "unchanged" | "started", ...} or
  // null.
  paste({ transferId, force = false, trigger = 'keyboard', maxAutoBytes = 0, session }) {
    if (!this.channel) return Promise.resolve(null);
    return this.channel.request(
      { type: 'marlune-paste-files', transferId, force, trigger, maxAutoBytes, mode: 'announce', session },
      'marlune-paste-files',
      PASTE_REPLY_MS,
      (m) => typeof m.status === 'string',
    );
  }

  cancelPaste() {
    if (this.channel) this.channel.post({ type: 'marlune-paste-files-cancel' });
  }

  onBatchStatus(m) {
    if (m.batch === undefined) return;
    this.batches.delete(m.batch);
    this.batches.set(m.batch, m.state);
    while (this.batches.size > REMEMBERED_BATCHES) this.batches.delete(this.batches.keys().next().value);
    this.emit('batch', { batch: m.batch, state: m.state, message: m });
  }

  // Copies the PC's clipboard files to the technician's machine.
  copyRemoteFiles(files, total, lazy = false) {
    if (!this.channel) return false;
    return this.channel.post({ type: 'marlune-remote-files', files, total, lazy });
  }

  cancelRemoteFiles() {
    if (this.channel) this.channel.post({ type: 'marlune-remote-files-cancel' });
  }

  // Hands a host pull, its cancellation or a lost list to the console.
  forwardHostMessage(message, sessionId) {
    if (!this.channel || !this.servesVirtualClipboard) return false;
    const out = pullMessageFor(message, sessionId);
    return out ? this.channel.post(out) : false;
  }

  // Stops serving virtual clipboard files (the clipboard was switched off
  // or the session ended).
  stopServing() {
    if (this.channel && this.servesVirtualClipboard) this.channel.post({ type: 'marlune-clip-serve-cancel' });
  }
}

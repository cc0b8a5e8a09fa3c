// Clipboard exchange and file transfer with the PC: the PC's clipboard
// offers, sending the technician's clipboard, files dropped on the screen
// and the downloads of the PC's copied files.

import { api as defaultApi, apiUpload, ApiError, headerSafe } from './api.js';
import { isHexId32 } from './console-files.js';
import { formatSize } from './files-core.js';
import { t } from './i18n.js';

// Downloads of one offer start one after another, this far apart, so the
// browser does not take them for a flood.
export const DOWNLOAD_GAP_MS = 250;
// Reading the technician's clipboard before a paste may take this long;
// the key goes on afterwards anyway.
export const CLIPBOARD_SYNC_TIMEOUT_MS = 1500;
// Inside the console, copied files up to this size are put on the PC's
// clipboard by a plain paste; larger ones wait for the technician's
// go-ahead.
export const MAX_AUTO_PASTE_BYTES = 100 * 1024 * 1024;

const realTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
};

// A transfer id the host accepts: 1 to 48 of [-0-9A-Za-z_].
export function newTransferId() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// States with which the console ends a transfer it runs (an upload batch
// of copied files, a copy to this computer, a file browser transfer, a
// served clipboard file), and those of them that are failures.
const CONSOLE_FINAL_STATES = new Set(['done', 'announced', 'cancelled', 'error', 'too-large']);
const CONSOLE_FAILED_STATES = new Set(['cancelled', 'error', 'too-large']);

const finite = (n) => (typeof n === 'number' && Number.isFinite(n) && n >= 0 ? n : null);

// A status message of the console as the change of its transfer row:
// {fraction (null: unknown), text, final, failed}.
export function consoleProgress(message) {
  const state = typeof message.state === 'string' ? message.state : '';
  const done = finite(message.done) ?? finite(message.bytes);
  const total = finite(message.total);
  const final = CONSOLE_FINAL_STATES.has(state);
  const failed = CONSOLE_FAILED_STATES.has(state);
  let text = done !== null ? (total ? `${formatSize(done)} / ${formatSize(total)}` : formatSize(done)) : '';
  if (state === 'cancelled') text = t('transferCancelled');
  else if (state === 'too-large') text = t('pasteTooLarge');
  else if (state === 'error') text = typeof message.error === 'string' && message.error ? message.error : t('transferFailed');
  else if (final && !text) text = t('transferDone');
  return { fraction: final ? 1 : done !== null && total ? Math.min(1, done / total) : null, text, final, failed };
}

// Runs one batch of downloads at a time; a new batch replaces the running
// one (the PC's older download tokens no longer work anyway).
export class DownloadQueue {
  constructor(download, timers = realTimers) {
    this.download = download;
    this.timers = timers;
    this.timer = 0;
    this.items = [];
  }

  get busy() {
    return this.items.length > 0 || !!this.timer;
  }

  start(items) {
    this.cancel();
    this.items = [...items];
    this.next();
  }

  next() {
    this.timer = 0;
    const item = this.items.shift();
    if (!item) return;
    this.download(item);
    if (this.items.length) this.timer = this.timers.setTimeout(() => this.next(), DOWNLOAD_GAP_MS);
  }

  cancel() {
    if (this.timer) this.timers.clearTimeout(this.timer);
    this.timer = 0;
    this.items = [];
  }
}

// The clipboard paths of a finished upload batch: the top-level items
// (files or dropped folders) below the transfer's own folder.
export function clipboardRoots(paths) {
  const roots = [];
  for (const path of paths) {
    const parts = String(path).split(/[\\/]/).filter(Boolean);
    const root = parts.slice(0, Math.min(parts.length, 2)).join('/');
    if (root && !roots.includes(root)) roots.push(root);
  }
  return roots;
}

// The upload headers of one entry; names travel percent-encoded.
export function uploadHeaders({ name, relativePath = '', transferId = '', directory = false, destination, destinationPath = '' }) {
  const headers = { 'X-Filename': headerSafe(name), 'X-Destination': destination };
  if (relativePath) headers['X-Relative-Path'] = headerSafe(relativePath);
  if (transferId) headers['X-Transfer-Id'] = transferId;
  if (directory) headers['X-Entry-Type'] = 'directory';
  if (destinationPath) headers['X-Destination-Path'] = headerSafe(destinationPath);
  return headers;
}

// Where dropped files go for a drop target of the host.
export function destinationFor(target) {
  switch (target && target.kind) {
    case 'folder':
      return target.path ? { destination: 'folder', destinationPath: target.path } : { destination: 'downloads' };
    case 'desktop':
      return { destination: 'desktop' };
    case 'app':
      return { destination: 'clipboard', paste: true };
    default:
      return { destination: 'downloads' };
  }
}

// Reads the files (and empty folders) of a drop, folders included:
// [{file, relativePath, directory}].
export async function droppedEntries(dataTransfer) {
  const out = [];
  const items = dataTransfer.items ? [...dataTransfer.items] : [];
  const entries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null)).filter(Boolean);
  if (!entries.length) {
    for (const file of dataTransfer.files || []) out.push({ file, relativePath: '', directory: false });
    return out;
  }
  const readAll = (reader) =>
    new Promise((resolve) => {
      const all = [];
      const step = () =>
        reader.readEntries(
          (batch) => {
            if (!batch.length) return resolve(all);
            all.push(...batch);
            step();
          },
          () => resolve(all),
        );
      step();
    });
  const walk = async (entry, prefix) => {
    const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isFile) {
      const file = await new Promise((resolve) => entry.file(resolve, () => resolve(null)));
      if (file) out.push({ file, relativePath: prefix ? rel : '', directory: false });
      return;
    }
    const children = await readAll(entry.createReader());
    if (!children.length) out.push({ file: null, relativePath: rel, directory: true, name: entry.name });
    for (const child of children) await walk(child, rel);
  };
  for (const entry of entries) await walk(entry, '');
  return out;
}

// The transfers of this page, shown in the side panel.
class TransferList {
  constructor(container) {
    this.container = container;
    this.rows = new Map();
    this.seq = 0;
  }

  add(label, cancel) {
    const id = ++this.seq;
    if (!this.container) return id;
    const row = document.createElement('li');
    row.className = 'transfer';
    const name = document.createElement('span');
    name.className = 'transfer-name';
    name.textContent = label;
    const state = document.createElement('span');
    state.className = 'transfer-state';
    const bar = document.createElement('progress');
    bar.max = 1;
    bar.value = 0;
    row.append(name, state, bar);
    if (cancel) {
      const stop = document.createElement('button');
      stop.type = 'button';
      stop.className = 'transfer-cancel';
      stop.textContent = t('cancel');
      stop.addEventListener('click', cancel);
      row.append(stop);
    }
    this.container.prepend(row);
    this.rows.set(id, { row, state, bar });
    while (this.container.children.length > 30) this.container.lastElementChild.remove();
    return id;
  }

  update(id, fraction, text) {
    const r = this.rows.get(id);
    if (!r) return;
    if (fraction !== null) r.bar.value = fraction;
    if (text !== undefined) r.state.textContent = text;
  }

  finish(id, text, failed = false) {
    const r = this.rows.get(id);
    if (!r) return;
    r.bar.value = 1;
    r.state.textContent = text;
    r.row.classList.toggle('failed', failed);
    const stop = r.row.querySelector('.transfer-cancel');
    if (stop) stop.remove();
  }
}

// Clipboard and transfers of one viewer page.
export class Transfers {
  constructor({ session, controls, notify, consoleFiles, listElement, list = null, api = defaultApi, upload = apiUpload, clipboard = globalThis.navigator && navigator.clipboard }) {
    this.session = session;
    this.controls = controls;
    this.notify = notify;
    this.consoleFiles = consoleFiles;
    this.api = api;
    this.upload = upload;
    this.clipboard = clipboard;
    this.list = list || new TransferList(listElement);
    this.downloads = new DownloadQueue((item) => this.startDownload(item));
    this.lastSent = null;
    // Rows of the transfers the console runs, by kind and id, while they run.
    this.consoleRows = new Map();
    this.watchConsole();
  }

  get enabled() {
    return this.controls.state.clipboard;
  }

  // --- Transfers the console runs ---

  watchConsole() {
    const files = this.consoleFiles;
    if (!files || !files.available) return;
    files.addEventListener('batch', (e) => this.consoleStatus(`paste:${e.detail.batch}`, e.detail.message, () => files.cancelPaste(), t('pasteFilesLabel')));
    files.addEventListener('remote-status', (e) => this.consoleStatus('remote', e.detail, () => files.cancelRemoteFiles()));
    files.addEventListener('serve-status', (e) => {
      if (isHexId32(e.detail.pull)) this.consoleStatus(`serve:${e.detail.pull}`, e.detail, null, t('clipboardServing'));
    });
  }

  // Shows a transfer the console started; cancel (when given) asks the
  // console to stop it. A second transfer under the same key replaces it.
  trackConsole(key, label, cancel = null) {
    const id = this.list.add(String(label), cancel);
    this.consoleRows.set(key, id);
    return id;
  }

  // A status of the console for the transfer under key; one not seen
  // before gets its row (label, or the status's name) first.
  consoleStatus(key, message, cancel = null, label = '') {
    if (!message || typeof message !== 'object') return;
    const progress = consoleProgress(message);
    let id = this.consoleRows.get(key);
    if (id === undefined) id = this.trackConsole(key, typeof message.name === 'string' && message.name ? message.name : label || t('transfers'), progress.final ? null : cancel);
    if (progress.final) {
      this.list.finish(id, progress.text, progress.failed);
      this.consoleRows.delete(key);
    } else {
      this.list.update(id, progress.fraction, progress.text);
    }
  }

  // --- From the PC ---

  async onHostMessage(message) {
    if (!this.enabled) return;
    switch (message.type) {
      case 'clipboard-text':
        return this.receiveText(message);
      case 'clipboard-rich':
        return this.receiveRich();
      case 'clipboard-file':
      case 'clipboard-files':
        return this.offerFiles(message);
      default:
        return undefined;
    }
  }

  async receiveText(message) {
    let text = typeof message.text === 'string' ? message.text : null;
    if (text === null && message.fetch === true) {
      try {
        text = (await this.api('/api/clipboard')).text;
      } catch (e) {
        this.notify(t('clipboardReadFailed', { error: e.message }));
        return;
      }
    }
    if (typeof text !== 'string') return;
    this.lastSent = null;
    await this.writeLocalText(text);
  }

  async receiveRich() {
    // Pictures and other content have no way into the browser; the text
    // part (when there is one) still comes along.
    try {
      const { text } = await this.api('/api/clipboard');
      if (text) {
        this.lastSent = null;
        await this.writeLocalText(text);
        return;
      }
    } catch {
      // fall through to the notice
    }
    this.notify(t('clipboardRichOnly'));
  }

  // Writes the local clipboard; without the permission (or focus) the
  // technician gets a button that copies with a click.
  async writeLocalText(text) {
    try {
      if (!this.clipboard || !this.clipboard.writeText) throw new Error('no clipboard');
      await this.clipboard.writeText(text);
      this.notify(t('clipboardReceived'), { quiet: true });
    } catch {
      this.notify(t('clipboardClickToCopy'), {
        actions: [{ label: t('copy'), run: () => copyWithSelection(text) }],
        sticky: true,
      });
    }
  }

  offerFiles(message) {
    if (message.error) {
      this.notify(t('clipboardFilesUnreadable'));
      return;
    }
    const count = Number(message.count) || (message.token ? 1 : 0);
    if (!count) return;
    const label = message.name ? String(message.name) : '';
    const text = count === 1 ? t('clipboardOneFile', { name: label, size: formatSize(Number(message.size) || Number(message.total) || 0) }) : t('clipboardFiles', { count, size: formatSize(Number(message.total) || 0) });
    this.notify(text, {
      actions: [{ label: t('download'), run: () => this.downloadClipboardFiles(message) }],
      sticky: true,
      plain: true,
    });
  }

  async downloadClipboardFiles(message) {
    if (message.token && (Number(message.count) || 1) === 1) {
      this.downloads.start([{ token: message.token, name: message.name || 'file', size: message.size }]);
      return;
    }
    let list;
    try {
      list = await this.api('/api/clipboard/files');
    } catch (e) {
      this.notify(t('downloadFailed', { error: e.message }));
      return;
    }
    const files = (list.files || []).filter((f) => f && !f.dir && typeof f.token === 'string');
    if (this.consoleFiles && this.consoleFiles.available && this.consoleFiles.copyRemoteFiles(list.files, list.total, false)) {
      this.trackConsole('remote', t('clipboardFiles', { count: files.length, size: formatSize(Number(list.total) || 0) }), () => this.consoleFiles.cancelRemoteFiles());
      return;
    }
    if (list.truncated) this.notify(t('clipboardFilesTruncated'));
    this.downloads.start(files.map((f) => ({ token: f.token, name: String(f.path).split('/').pop(), size: f.size })));
  }

  startDownload(item) {
    const a = document.createElement('a');
    a.href = `/api/files/download?token=${encodeURIComponent(item.token)}`;
    a.download = item.name;
    a.rel = 'noopener';
    document.body.appendChild(a);
    a.click();
    a.remove();
    const id = this.list.add(item.name);
    this.list.finish(id, formatSize(Number(item.size) || 0));
  }

  // --- To the PC ---

  // Called for every key the PC is about to get: a paste shortcut first
  // brings the technician's clipboard over. {promise, allowDefault}.
  beforeKey(e) {
    if (!(e.code === 'KeyV' && (e.ctrlKey || e.metaKey)) || !this.enabled) return null;
    if (this.consoleFiles && this.consoleFiles.available) {
      return { promise: withTimeout(this.pasteThroughConsole('keyboard', false), CLIPBOARD_SYNC_TIMEOUT_MS), allowDefault: false };
    }
    if (this.clipboard && (this.clipboard.read || this.clipboard.readText)) {
      return { promise: withTimeout(this.sendLocalClipboard(), CLIPBOARD_SYNC_TIMEOUT_MS), allowDefault: false };
    }
    // Without the Clipboard API (pages not served over a secure origin) the
    // browser's own paste event carries the clipboard.
    return { promise: withTimeout(this.nextPasteEvent(), CLIPBOARD_SYNC_TIMEOUT_MS), allowDefault: true };
  }

  // The console puts the technician's copied files on the PC's clipboard
  // (as files it serves); without files the text goes the usual way.
  async pasteThroughConsole(trigger, force) {
    const reply = await this.consoleFiles.paste({
      transferId: newTransferId(),
      force,
      trigger,
      maxAutoBytes: MAX_AUTO_PASTE_BYTES,
      session: this.session.sessionId,
    });
    if (reply && reply.status === 'started') {
      const label = Number(reply.count) === 1 && typeof reply.name === 'string' && reply.name ? reply.name : t('pasteFilesLabel');
      // Its status may have come first (and may have ended it already).
      if (reply.batch !== undefined && !this.consoleFiles.batches.has(reply.batch)) this.trackConsole(`paste:${reply.batch}`, label, () => this.consoleFiles.cancelPaste());
      return;
    }
    if (this.clipboard && (this.clipboard.read || this.clipboard.readText)) await this.sendLocalClipboard();
  }

  nextPasteEvent() {
    return new Promise((resolve) => {
      const onPaste = (e) => {
        document.removeEventListener('paste', onPaste, true);
        e.preventDefault();
        const data = e.clipboardData;
        const html = data ? data.getData('text/html') : '';
        const text = data ? data.getData('text/plain') : '';
        const files = data ? [...data.files] : [];
        resolve(this.sendContent({ html, text, files }));
      };
      document.addEventListener('paste', onPaste, true);
      setTimeout(() => {
        document.removeEventListener('paste', onPaste, true);
        resolve();
      }, CLIPBOARD_SYNC_TIMEOUT_MS);
    });
  }

  // Reads the technician's clipboard and puts it on the PC's; true when it
  // was read. A page the browser gives no Clipboard API (one not served
  // over a secure origin) says so; Ctrl+V still brings it over.
  async sendLocalClipboard() {
    if (!this.enabled) return false;
    if (!this.clipboard || !(this.clipboard.read || this.clipboard.readText)) {
      this.notify(t('clipboardPermission'));
      return false;
    }
    let html = '';
    let text = '';
    const files = [];
    try {
      if (this.clipboard.read) {
        for (const item of await this.clipboard.read()) {
          if (item.types.includes('text/html')) html = await (await item.getType('text/html')).text();
          if (item.types.includes('text/plain')) text = await (await item.getType('text/plain')).text();
          const image = item.types.find((type) => type.startsWith('image/'));
          if (image && !text && !html) {
            const blob = await item.getType(image);
            files.push(new File([blob], `image.${image.split('/')[1].replace(/[^a-z0-9]/g, '') || 'png'}`, { type: image }));
          }
        }
      } else {
        text = await this.clipboard.readText();
      }
    } catch {
      if (this.clipboard.readText && !text) {
        try {
          text = await this.clipboard.readText();
        } catch {
          this.notify(t('clipboardPermission'));
          return false;
        }
      }
    }
    await this.sendContent({ html, text, files });
    return true;
  }

  async sendContent({ html = '', text = '', files = [] }) {
    if (files.length && !html && !text) {
      // Uploaded into the clipboard folder, the files still have to be put
      // on the PC's clipboard for the paste that follows.
      const paths = await this.uploadFiles(files.map((file) => ({ file, relativePath: '', directory: false })), { destination: 'clipboard' });
      if (paths.length) await this.placeOnClipboard(paths);
      return;
    }
    if (!html && !text) return;
    const key = JSON.stringify([html, text]);
    if (key === this.lastSent) return;
    const body = html ? { html, text } : { text };
    try {
      await this.api('/api/clipboard', 'POST', body);
      this.lastSent = key;
    } catch (e) {
      this.notify(t('clipboardSendFailed', { error: e.message }));
    }
  }

  // --- Files dropped on the screen ---

  async drop(dataTransfer, point) {
    const entries = await droppedEntries(dataTransfer);
    if (!entries.length) return;
    let target = { kind: 'downloads', label: 'Downloads' };
    try {
      // A POST: only that grants the folder under the point for the uploads.
      target = await this.api('/api/drop-target', 'POST', { x: point.x, y: point.y, display: this.session.displayId });
    } catch {
      // the Downloads folder, as the host's own fallback
    }
    const plan = destinationFor(target);
    if (plan.destination === 'clipboard' && !this.enabled) {
      this.notify(t('clipboardOff'));
      return;
    }
    const paths = await this.uploadFiles(entries, plan);
    if (!paths.length) return;
    if (plan.destination === 'clipboard') {
      const answer = await this.placeOnClipboard(paths, plan.paste ? { paste: true, x: point.x, y: point.y, display: this.session.displayId } : {});
      if (answer) this.notify(answer.pasted ? t('filesPasted', { label: String(target.label || '') }) : t('filesOnClipboard'), { plain: true });
    } else {
      this.notify(t('filesUploadedTo', { label: String(target.label || plan.destination) }), { plain: true });
    }
  }

  // Puts uploaded clipboard files on the PC's clipboard (and pastes them at
  // a point when paste says so): the host's answer, or null when it failed.
  async placeOnClipboard(paths, paste = {}) {
    try {
      return await this.api('/api/clipboard', 'POST', { files: clipboardRoots(paths), ...paste });
    } catch (e) {
      this.notify(t('clipboardSendFailed', { error: e.message }));
      return null;
    }
  }

  // Uploads the entries of one transfer; resolves the paths the host
  // reported for those that arrived.
  async uploadFiles(entries, plan) {
    const transferId = newTransferId();
    const paths = [];
    for (const entry of entries) {
      const name = entry.directory ? entry.name : entry.file.name;
      const controller = new AbortController();
      const id = this.list.add(entry.relativePath || name, () => controller.abort());
      const headers = uploadHeaders({ name, relativePath: entry.relativePath, transferId, directory: entry.directory, destination: plan.destination, destinationPath: plan.destinationPath });
      try {
        const answer = await this.upload('/api/files/upload', entry.directory ? new Blob([]) : entry.file, headers, {
          signal: controller.signal,
          onProgress: (sent, total) => this.list.update(id, total ? sent / total : null, formatSize(sent)),
        });
        paths.push(String(answer.path || answer.name || ''));
        this.list.finish(id, formatSize(Number(answer.size) || 0));
      } catch (e) {
        const message = e instanceof ApiError ? e.message : String(e);
        this.list.finish(id, message, true);
        if (e instanceof ApiError && e.code === 'cancelled') break;
        // The page says so too: the Transfers tab may well be closed.
        this.notify(t('uploadFailed', { name: entry.relativePath || name, error: message }));
      }
    }
    return paths;
  }
}

function withTimeout(promise, ms) {
  return Promise.race([promise.catch(() => {}), new Promise((resolve) => setTimeout(resolve, ms))]);
}

// Copies through a selected text area: works inside a click without the
// Clipboard API.
export function copyWithSelection(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch {
    ok = false;
  }
  area.remove();
  return ok;
}

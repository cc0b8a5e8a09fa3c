// The remote file browser: the PC's drives and folders, with downloads,
// uploads, new folders, renaming and the move to the Recycle Bin. Inside
// the console a second pane shows the technician's own machine.

import { ApiError } from './api.js';
import { baseName, downloadUrl, formatSize, formatTime, isValidItemName, joinPath, parentPath, pathCrumbs, RemoteFileSystem, sortEntries, walkFiles } from './files-core.js';
import { confirmDialog } from './overlay.js';
import { t, currentLanguage } from './i18n.js';
import { DownloadQueue, droppedEntries } from './transfer.js';

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function button(label, run, className = '') {
  const b = el('button', className, label);
  b.type = 'button';
  b.addEventListener('click', run);
  return b;
}

// Reads one name from the technician in a small dialog; null when cancelled.
function askName(title, initial = '') {
  return new Promise((resolve) => {
    const dialog = el('dialog', 'name-dialog');
    const form = el('form');
    const label = el('label', '', title);
    const input = el('input');
    input.value = initial;
    input.spellcheck = false;
    label.append(input);
    const buttons = el('div', 'dialog-buttons');
    const done = (value) => {
      dialog.close();
      dialog.remove();
      resolve(value);
    };
    buttons.append(button(t('cancel'), () => done(null)), Object.assign(el('button', 'primary', t('ok')), { type: 'submit' }));
    form.append(label, buttons);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      done(input.value.trim());
    });
    dialog.append(form);
    dialog.addEventListener('cancel', () => done(null));
    for (const type of ['keydown', 'keyup']) dialog.addEventListener(type, (e) => e.stopPropagation());
    document.body.append(dialog);
    dialog.showModal();
    input.select();
  });
}

// One pane of the browser over the PC's file system.
export class RemotePane {
  constructor({ root, fs = new RemoteFileSystem(), notify, transfers }) {
    this.root = root;
    this.fs = fs;
    this.notify = notify;
    this.transfers = transfers;
    this.path = '';
    this.entries = [];
    this.selected = new Set();
    this.downloads = new DownloadQueue((item) => this.saveLink(item));
    this.build();
  }

  build() {
    this.root.replaceChildren();
    this.roots = el('select', 'fs-roots');
    this.roots.setAttribute('aria-label', t('filesPlaces'));
    this.roots.addEventListener('change', () => this.open(this.roots.value));
    this.crumbs = el('nav', 'fs-crumbs');
    const bar = el('div', 'fs-bar');
    this.upButton = button(t('filesUp'), () => this.path && parentPath(this.path) && this.open(parentPath(this.path)));
    this.fileInput = el('input');
    this.fileInput.type = 'file';
    this.fileInput.multiple = true;
    this.fileInput.hidden = true;
    this.fileInput.addEventListener('change', () => {
      this.uploadFiles([...this.fileInput.files].map((file) => ({ file, name: file.name })));
      this.fileInput.value = '';
    });
    bar.append(
      this.upButton,
      button(t('filesRefresh'), () => this.refresh()),
      button(t('filesNewFolder'), () => this.mkdir()),
      button(t('filesUpload'), () => this.fileInput.click()),
      button(t('download'), () => this.downloadSelected()),
      button(t('filesRename'), () => this.renameSelected()),
      button(t('filesDelete'), () => this.deleteSelected(), 'danger'),
      this.fileInput,
    );
    this.table = el('table', 'fs-list');
    const head = el('thead');
    const hr = el('tr');
    for (const key of ['filesName', 'filesSize', 'filesModified']) hr.append(el('th', '', t(key)));
    head.append(hr);
    this.body = el('tbody');
    this.table.append(head, this.body);
    this.state = el('p', 'fs-state');
    this.state.setAttribute('aria-live', 'polite');
    const scroller = el('div', 'fs-scroll');
    scroller.append(this.table);
    this.root.append(this.roots, this.crumbs, bar, scroller, this.state);
    // Files dropped here go into the folder on show.
    this.root.addEventListener('dragover', (e) => {
      if (!this.path) return;
      e.preventDefault();
      this.root.classList.add('drop');
    });
    this.root.addEventListener('dragleave', () => this.root.classList.remove('drop'));
    this.root.addEventListener('drop', async (e) => {
      this.root.classList.remove('drop');
      if (!this.path) return;
      e.preventDefault();
      e.stopPropagation();
      const entries = (await droppedEntries(e.dataTransfer)).filter((x) => !x.directory);
      this.uploadFiles(entries.map((x) => ({ file: x.file, name: x.relativePath || x.file.name })));
    });
  }

  async start() {
    if (this.started) return;
    this.started = true;
    try {
      const answer = await this.fs.roots();
      this.roots.replaceChildren();
      for (const r of answer.roots || []) {
        const o = el('option', '', r.kind === 'drive' ? `${r.name} ${r.label || ''}`.trim() : r.name);
        o.value = r.path;
        this.roots.append(o);
      }
      const first = answer.home || (answer.roots && answer.roots[0] && answer.roots[0].path);
      if (first) await this.open(first);
    } catch (e) {
      this.started = false;
      this.state.textContent = e.message;
    }
  }

  async open(path) {
    this.state.textContent = t('loading');
    try {
      const listing = await this.fs.list(path);
      this.path = listing.path;
      this.entries = sortEntries(listing.entries || []);
      this.selected.clear();
      this.render(listing.truncated);
    } catch (e) {
      this.state.textContent = e.message;
    }
  }

  refresh() {
    return this.path ? this.open(this.path) : this.start();
  }

  render(truncated) {
    this.crumbs.replaceChildren();
    for (const c of pathCrumbs(this.path)) {
      this.crumbs.append(button(c.name, () => this.open(c.path), 'crumb'));
    }
    if ([...this.roots.options].some((o) => o.value === this.path)) this.roots.value = this.path;
    this.upButton.disabled = !parentPath(this.path);
    this.body.replaceChildren();
    const locale = currentLanguage();
    for (const entry of this.entries) {
      const row = el('tr', entry.dir ? 'dir' : 'file');
      if (entry.hidden) row.classList.add('hidden-item');
      const name = el('td', 'name');
      name.append(el('span', entry.dir ? 'icon-folder' : 'icon-file'), el('span', '', entry.name));
      row.append(name, el('td', 'size', entry.dir ? '' : formatSize(entry.size)), el('td', 'time', formatTime(entry.mtime, locale)));
      row.tabIndex = 0;
      row.addEventListener('click', (e) => this.select(entry, row, e.ctrlKey || e.metaKey));
      row.addEventListener('dblclick', () => (entry.dir ? this.open(joinPath(this.path, entry.name)) : this.download([entry])));
      row.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') entry.dir ? this.open(joinPath(this.path, entry.name)) : this.download([entry]);
      });
      this.body.append(row);
    }
    this.state.textContent = truncated ? t('filesTruncated') : this.entries.length ? '' : t('filesEmpty');
  }

  select(entry, row, add) {
    if (!add) {
      this.selected.clear();
      for (const r of this.body.querySelectorAll('tr.selected')) r.classList.remove('selected');
    }
    if (this.selected.has(entry)) {
      this.selected.delete(entry);
      row.classList.remove('selected');
    } else {
      this.selected.add(entry);
      row.classList.add('selected');
    }
  }

  selection() {
    return [...this.selected];
  }

  saveLink(item) {
    const a = el('a');
    a.href = downloadUrl(item.path);
    a.download = item.name;
    a.rel = 'noopener';
    document.body.append(a);
    a.click();
    a.remove();
  }

  // Files download one by one; a folder is walked and, where the browser
  // can write into a chosen folder, recreated there.
  async download(entries) {
    const files = [];
    for (const entry of entries) {
      const path = joinPath(this.path, entry.name);
      if (!entry.dir) {
        files.push({ path, name: entry.name, size: entry.size });
        continue;
      }
      try {
        const walk = await this.fs.walk(path);
        if (walk.truncated) this.notify(t('filesWalkTruncated'));
        const items = walkFiles(walk).map((f) => ({ path: f.path, name: `${entry.name}/${f.rel}`, size: f.size }));
        if (typeof window.showDirectoryPicker === 'function' && (await this.saveTree(entry.name, items))) continue;
        files.push(...items.map((f) => ({ ...f, name: f.name.split('/').join('_') })));
      } catch (e) {
        this.notify(e.message);
      }
    }
    if (files.length) this.downloads.start(files);
  }

  async saveTree(folderName, items) {
    let dir;
    try {
      dir = await window.showDirectoryPicker({ mode: 'readwrite' });
    } catch {
      return false;
    }
    for (const item of items) {
      const parts = item.name.split('/');
      let d = dir;
      for (const part of parts.slice(0, -1)) d = await d.getDirectoryHandle(part, { create: true });
      const handle = await d.getFileHandle(parts[parts.length - 1], { create: true });
      const response = await fetch(downloadUrl(item.path), { credentials: 'same-origin', cache: 'no-store' });
      if (!response.ok || !response.body) {
        this.notify(t('downloadFailed', { error: item.name }));
        continue;
      }
      await response.body.pipeTo(await handle.createWritable());
    }
    this.notify(t('filesSaved', { name: folderName }), { plain: true });
    return true;
  }

  downloadSelected() {
    const entries = this.selection();
    if (entries.length) this.download(entries);
  }

  async uploadFiles(items, overwrite = false) {
    if (!this.path) return;
    const dir = this.path;
    for (const item of items) {
      const label = `${item.name} → ${baseName(dir) || dir}`;
      const controller = new AbortController();
      const id = this.transfers ? this.transfers.list.add(label, () => controller.abort()) : 0;
      try {
        const answer = await this.fs.upload(dir, item.name, item.file, { overwrite, signal: controller.signal });
        if (this.transfers) this.transfers.list.finish(id, formatSize(Number(answer.size) || 0));
      } catch (e) {
        if (e instanceof ApiError && e.status === 409 && e.code === 'exists' && !overwrite && (await confirmDialog(t('filesOverwrite', { name: item.name })))) {
          if (this.transfers) this.transfers.list.finish(id, t('filesReplacing'));
          await this.uploadFiles([item], true);
          continue;
        }
        if (this.transfers) this.transfers.list.finish(id, e.message, true);
        else this.notify(e.message);
      }
    }
    if (this.path === dir) this.refresh();
  }

  async mkdir() {
    if (!this.path) return;
    const name = await askName(t('filesNewFolderName'));
    if (!name) return;
    if (!isValidItemName(name)) return this.notify(t('filesBadName'));
    try {
      await this.fs.mkdir(this.path, name);
      this.refresh();
    } catch (e) {
      this.notify(e.message);
    }
  }

  async renameSelected() {
    const [entry] = this.selection();
    if (!entry) return;
    const name = await askName(t('filesRenameTo'), entry.name);
    if (!name || name === entry.name) return;
    if (!isValidItemName(name)) return this.notify(t('filesBadName'));
    try {
      await this.fs.rename(joinPath(this.path, entry.name), name);
      this.refresh();
    } catch (e) {
      this.notify(e.message);
    }
  }

  async deleteSelected() {
    const entries = this.selection();
    if (!entries.length) return;
    if (!(await confirmDialog(t('filesDeleteAsk', { count: entries.length })))) return;
    try {
      const answer = await this.fs.remove(entries.map((e) => joinPath(this.path, e.name)));
      for (const f of answer.failed || []) this.notify(`${baseName(String(f.path))}: ${f.error}`);
      this.refresh();
    } catch (e) {
      this.notify(e.message);
    }
  }
}

// The technician's own machine, through the console.
export class LocalPane {
  constructor({ root, consoleFs, remote, notify, transfers = null }) {
    this.root = root;
    this.consoleFs = consoleFs;
    this.remote = remote;
    this.notify = notify;
    this.transfers = transfers;
    this.path = '';
    this.selected = new Set();
    this.root.replaceChildren();
    this.title = el('h3', '', t('filesLocal'));
    this.crumbs = el('nav', 'fs-crumbs');
    const bar = el('div', 'fs-bar');
    bar.append(
      button(t('filesUp'), () => this.up()),
      button(t('filesRefresh'), () => this.open(this.path)),
      button(t('filesSendToPc'), () => this.send()),
      button(t('filesFetchFromPc'), () => this.fetch()),
    );
    this.list = el('ul', 'fs-local-list');
    this.state = el('p', 'fs-state');
    this.root.append(this.title, this.crumbs, bar, this.list, this.state);
    consoleFs.addEventListener('transfer', (e) => {
      const m = e.detail;
      if (this.transfers) this.transfers.consoleStatus(`fs:${m.id}`, m);
      this.state.textContent = [m.state, m.name, m.done !== undefined && m.total ? `${formatSize(m.done)} / ${formatSize(m.total)}` : ''].filter(Boolean).join(' · ');
      if (m.state === 'done') {
        this.remote.refresh();
        this.open(this.path);
      }
    });
  }

  async start() {
    if (this.started) return;
    this.started = true;
    const r = await this.consoleFs.local('roots');
    if (!r.ok) {
      this.state.textContent = r.error;
      return;
    }
    const roots = (r.data && r.data.roots) || [];
    const first = (r.data && r.data.home) || (roots[0] && roots[0].path);
    this.sep = (r.data && r.data.sep) || '\\';
    if (first) await this.open(first);
  }

  async open(path) {
    const r = await this.consoleFs.local('list', { path });
    if (!r.ok) {
      this.state.textContent = r.error;
      return;
    }
    this.path = (r.data && r.data.path) || path;
    this.parent = r.data && r.data.parent;
    this.selected.clear();
    this.crumbs.textContent = this.path;
    this.list.replaceChildren();
    for (const entry of sortEntries((r.data && r.data.entries) || [])) {
      const li = el('li', entry.dir ? 'dir' : 'file', entry.name);
      li.tabIndex = 0;
      li.addEventListener('click', () => {
        li.classList.toggle('selected');
        if (this.selected.has(entry)) this.selected.delete(entry);
        else this.selected.add(entry);
      });
      li.addEventListener('dblclick', () => entry.dir && this.open(this.join(entry.name)));
      this.list.append(li);
    }
    this.state.textContent = '';
  }

  join(name) {
    return this.path.endsWith(this.sep) ? this.path + name : this.path + this.sep + name;
  }

  up() {
    if (this.parent) this.open(this.parent);
  }

  send() {
    if (!this.remote.path || !this.selected.size) return;
    const names = [...this.selected].map((e) => e.name);
    this.start({ direction: 'upload', items: names.map((n) => this.join(n)), target: this.remote.path }, names);
  }

  fetch() {
    const names = this.remote.selection().map((e) => e.name);
    if (!names.length || !this.path) return;
    this.start({ direction: 'download', items: names.map((n) => joinPath(this.remote.path, n)), target: this.path }, names);
  }

  // Hands a transfer to the console; the transfer list shows it with a
  // button that cancels it.
  start(transfer, names) {
    const id = this.consoleFs.transfer(transfer);
    if (!id || !this.transfers) return;
    const label = names.length === 1 ? names[0] : `${names[0]} (+${names.length - 1})`;
    this.transfers.trackConsole(`fs:${id}`, label, () => this.consoleFs.cancel(id));
  }
}

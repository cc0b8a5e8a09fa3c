// The remote file browser's model: the PC's drive paths ("C:\..."), the
// /api/fs/ requests, and the formatting of listings.

import { api as defaultApi, apiUpload } from './api.js';

// Parts of a drive path; the PC's separator is the backslash.
export function isDriveRoot(path) {
  return /^[A-Za-z]:\\$/.test(path);
}

export function parentPath(path) {
  if (isDriveRoot(path)) return null;
  const cut = path.lastIndexOf('\\');
  if (cut < 0) return null;
  return cut === 2 ? path.slice(0, 3) : path.slice(0, cut);
}

export function joinPath(base, name) {
  if (!base) return name;
  return base.endsWith('\\') ? base + name : `${base}\\${name}`;
}

export function baseName(path) {
  const cut = path.lastIndexOf('\\');
  return cut < 0 ? path : path.slice(cut + 1);
}

// The folders from the drive root down to path, for the breadcrumb.
export function pathCrumbs(path) {
  const crumbs = [];
  for (let p = path; p; p = parentPath(p)) crumbs.unshift({ path: p, name: isDriveRoot(p) ? p.slice(0, 2) : baseName(p) });
  return crumbs;
}

// A name the PC accepts for a new file or folder (the host checks again).
export function isValidItemName(name) {
  if (!name || name.length > 255 || name === '.' || name === '..') return false;
  if (/[\x00-\x1f\x7f/\\:<>"|?*]/.test(name)) return false;
  if (/[ .]$/.test(name)) return false;
  const stem = name.replace(/[ .]+$/, '').split('.')[0].replace(/ +$/, '').toUpperCase();
  return !/^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9]|CONIN\$|CONOUT\$)$/.test(stem);
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatSize(bytes) {
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${value} B` : `${value < 10 ? value.toFixed(1) : Math.round(value)} ${SIZE_UNITS[unit]}`;
}

export function formatTime(unixSeconds, locale) {
  if (!unixSeconds) return '';
  try {
    return new Date(unixSeconds * 1000).toLocaleString(locale || undefined, { dateStyle: 'short', timeStyle: 'short' });
  } catch {
    return new Date(unixSeconds * 1000).toISOString();
  }
}

// Folders first, then names in natural order (file2 before file10).
export function sortEntries(entries) {
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  return [...entries].sort((a, b) => (a.dir === b.dir ? collator.compare(a.name, b.name) : a.dir ? -1 : 1));
}

export function fsUrl(route, params = {}) {
  const query = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null) query.set(k, String(v));
  const q = query.toString();
  return `/api/fs/${route}${q ? `?${q}` : ''}`;
}

export function downloadUrl(path) {
  return fsUrl('download', { path });
}

// A folder download's files with their paths below the folder, from the
// walk: [{rel, size, path}].
export function walkFiles(walk) {
  const root = walk.path;
  return (walk.files || []).map((f) => ({ rel: f.rel, size: f.size, path: joinPath(root, f.rel.split('/').join('\\')) }));
}

export class RemoteFileSystem {
  constructor(api = defaultApi, upload = apiUpload) {
    this.api = api;
    this.uploadRequest = upload;
  }

  roots() {
    return this.api(fsUrl('roots'));
  }

  list(path) {
    return this.api(fsUrl('list', { path }));
  }

  walk(path) {
    return this.api(fsUrl('walk', { path }));
  }

  mkdir(path, name) {
    return this.api(fsUrl('mkdir'), 'POST', { path, name });
  }

  rename(path, name) {
    return this.api(fsUrl('rename'), 'POST', { path, name });
  }

  remove(paths) {
    return this.api(fsUrl('delete'), 'POST', { paths });
  }

  // name may hold "/" for files inside dropped folders; the host creates
  // the folders on the way.
  upload(dir, name, body, { overwrite = false, signal } = {}) {
    return this.uploadRequest(fsUrl('upload', { dir, name, overwrite: overwrite ? '1' : undefined }), body, {}, { signal });
  }
}

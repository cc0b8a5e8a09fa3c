import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeTimers } from './fake_timers.mjs';
import { ConsoleChannel } from '../../web/console-auth.js';
import { ConsoleFiles } from '../../web/console-files.js';
import { ApiError } from '../../web/api.js';
import { STRINGS } from '../../web/i18n.js';
import { clipboardRoots, consoleProgress, destinationFor, DownloadQueue, newTransferId, Transfers, uploadHeaders } from '../../web/transfer.js';

test('downloads of a batch start 250 ms apart; a new batch replaces the running one', async () => {
  const timers = new FakeTimers();
  const started = [];
  const queue = new DownloadQueue((item) => started.push([item, timers.now()]), timers);
  queue.start(['a', 'b', 'c']);
  await timers.advance(250);
  queue.start(['x', 'y']);
  await timers.advance(5000);
  assert.deepEqual(started, [['a', 0], ['b', 250], ['x', 250], ['y', 500]]);
  assert.equal(queue.busy, false);
});

test('upload headers: names percent-encoded, destination path only for folders', () => {
  assert.deepEqual(uploadHeaders({ name: 'relazione è "finale".txt', destination: 'downloads' }), {
    'X-Filename': 'relazione%20%C3%A8%20%22finale%22.txt',
    'X-Destination': 'downloads',
  });
  assert.deepEqual(uploadHeaders({ name: 'b.txt', relativePath: 'dir/sub/b.txt', transferId: 'T1', destination: 'folder', destinationPath: 'C:\\Users\\x' }), {
    'X-Filename': 'b.txt',
    'X-Destination': 'folder',
    'X-Relative-Path': 'dir%2Fsub%2Fb.txt',
    'X-Transfer-Id': 'T1',
    'X-Destination-Path': 'C%3A%5CUsers%5Cx',
  });
  assert.equal(uploadHeaders({ name: 'empty', directory: true, destination: 'desktop' })['X-Entry-Type'], 'directory');
});

test('transfer ids are what the host accepts', () => {
  const id = newTransferId();
  assert.match(id, /^[-0-9A-Za-z_]{1,48}$/);
  assert.notEqual(id, newTransferId());
});

test('where dropped files go, by the drop target', () => {
  assert.deepEqual(destinationFor({ kind: 'folder', path: 'C:\\Temp' }), { destination: 'folder', destinationPath: 'C:\\Temp' });
  assert.deepEqual(destinationFor({ kind: 'folder', path: '' }), { destination: 'downloads' });
  assert.deepEqual(destinationFor({ kind: 'desktop' }), { destination: 'desktop' });
  assert.deepEqual(destinationFor({ kind: 'app', label: 'Notepad' }), { destination: 'clipboard', paste: true });
  assert.deepEqual(destinationFor({ kind: 'downloads' }), { destination: 'downloads' });
  assert.deepEqual(destinationFor(null), { destination: 'downloads' });
});

test('the clipboard gets the top-level items of an upload batch', () => {
  assert.deepEqual(clipboardRoots(['T/a.txt', 'T/dir/x/y.txt', 'T/dir/z.txt', 'T\\b.txt']), ['T/a.txt', 'T/dir', 'T/b.txt']);
});

test('console statuses: progress while running, the end with its text', () => {
  const en = STRINGS.en;
  const cases = [
    [{ state: 'progress', done: 512, total: 2048 }, { fraction: 0.25, final: false, failed: false }],
    [{ state: 'progress', bytes: 100 }, { fraction: null, final: false, failed: false }],
    [{ state: 'progress' }, { fraction: null, text: '', final: false, failed: false }],
    [{ state: 'done' }, { fraction: 1, text: en.transferDone, final: true, failed: false }],
    [{ state: 'announced' }, { fraction: 1, text: en.transferDone, final: true, failed: false }],
    [{ state: 'cancelled', done: 5, total: 9 }, { fraction: 1, text: en.transferCancelled, final: true, failed: true }],
    [{ state: 'error', error: 'disk full' }, { fraction: 1, text: 'disk full', final: true, failed: true }],
    [{ state: 'error' }, { fraction: 1, text: en.transferFailed, final: true, failed: true }],
    [{ state: 'too-large' }, { fraction: 1, text: en.pasteTooLarge, final: true, failed: true }],
    [{ state: 'progress', done: -1, total: 'x' }, { fraction: null, text: '', final: false, failed: false }],
  ];
  for (const [message, want] of cases) {
    const got = consoleProgress(message);
    for (const [key, value] of Object.entries(want)) assert.equal(got[key], value, `${JSON.stringify(message)} ${key}`);
  }
});

// The console's host object, answering paste requests as "started".
function pasteConsole() {
  const listeners = [];
  const host = {
    posted: [],
    postMessage(m) {
      host.posted.push(m);
      if (m.type === 'marlune-paste-files') setTimeout(() => host.reply({ type: 'marlune-paste-files', status: 'started', batch: 7, count: 2, mode: 'announce' }), 0);
    },
    addEventListener: (type, fn) => type === 'message' && listeners.push(fn),
    reply: (data) => listeners.forEach((fn) => fn({ data })),
  };
  return host;
}

// A transfer list that records its rows.
function recordingList() {
  const rows = [];
  return {
    rows,
    add(label, cancel) {
      rows.push({ label, cancel, updates: [], end: null });
      return rows.length;
    },
    update: (id, fraction, text) => rows[id - 1].updates.push([fraction, text]),
    finish: (id, text, failed = false) => (rows[id - 1].end = [text, failed]),
  };
}

function consoleTransfers(api = async () => ({})) {
  const host = pasteConsole();
  const list = recordingList();
  const files = new ConsoleFiles(new ConsoleChannel(host));
  const transfers = new Transfers({ session: { sessionId: 'S1' }, controls: { state: { clipboard: true } }, notify: () => {}, consoleFiles: files, list, api, clipboard: null });
  return { host, list, transfers };
}

test('the console\'s transfers show in the list, and their cancel buttons reach the console', async () => {
  const en = STRINGS.en;
  const { host, list, transfers } = consoleTransfers(async () => ({ files: [{ path: 'a.txt', token: 't1', size: 3 }, { path: 'b.txt', token: 't2', size: 4 }], total: 7 }));
  await transfers.pasteThroughConsole('button', true);
  assert.equal(list.rows.length, 1);
  assert.equal(list.rows[0].label, en.pasteFilesLabel);
  host.reply({ type: 'marlune-paste-files-status', batch: 7, state: 'progress', done: 1, total: 4 });
  assert.deepEqual(list.rows[0].updates.map((u) => u[0]), [0.25]);
  list.rows[0].cancel();
  assert.deepEqual(host.posted.at(-1), { type: 'marlune-paste-files-cancel' });
  host.reply({ type: 'marlune-paste-files-status', batch: 7, state: 'cancelled' });
  assert.deepEqual(list.rows[0].end, [en.transferCancelled, true]);
  // A later status of an ended batch starts no row of its own, nor does
  // a batch the console reports before its answer a second one.
  assert.equal(list.rows.length, 1);

  // The PC's copied files, copied by the console to this computer.
  await transfers.downloadClipboardFiles({ type: 'clipboard-files', count: 2, total: 7 });
  assert.equal(host.posted.at(-1).type, 'marlune-remote-files');
  assert.equal(list.rows.length, 2);
  list.rows[1].cancel();
  assert.deepEqual(host.posted.at(-1), { type: 'marlune-remote-files-cancel' });
  host.reply({ type: 'marlune-remote-files-status', state: 'done' });
  assert.deepEqual(list.rows[1].end, [en.transferDone, false]);

  // Clipboard files the console serves to the PC, by pull.
  host.reply({ type: 'marlune-clip-serve-status', pull: 'short', state: 'progress', done: 1 });
  assert.equal(list.rows.length, 2);
  host.reply({ type: 'marlune-clip-serve-status', pull: 'c'.repeat(32), state: 'progress', done: 1, total: 2 });
  assert.equal(list.rows[2].label, en.clipboardServing);
  assert.equal(list.rows[2].cancel, null);
  host.reply({ type: 'marlune-clip-serve-status', pull: 'c'.repeat(32), state: 'done' });
  assert.deepEqual(list.rows[2].end, [en.transferDone, false]);
});

test('a batch whose status comes before the console\'s answer has one row', async () => {
  const { host, list, transfers } = consoleTransfers();
  host.postMessage = function (m) {
    this.posted.push(m);
    if (m.type !== 'marlune-paste-files') return;
    this.reply({ type: 'marlune-paste-files-status', batch: 7, state: 'done' });
    setTimeout(() => this.reply({ type: 'marlune-paste-files', status: 'started', batch: 7, count: 1, name: 'a.txt' }), 0);
  };
  await transfers.pasteThroughConsole('keyboard', false);
  assert.equal(list.rows.length, 1);
  assert.deepEqual(list.rows[0].end, [STRINGS.en.transferDone, false]);
});

test('files pasted from the browser are uploaded and then put on the PC\'s clipboard', async () => {
  const calls = [];
  const api = async (path, method, body) => {
    calls.push([method, path, body]);
    return {};
  };
  const upload = async (path, file, headers) => {
    calls.push(['UPLOAD', headers['X-Destination'], decodeURIComponent(headers['X-Filename'])]);
    return { path: `${headers['X-Transfer-Id']}/${file.name}`, size: file.size };
  };
  const transfers = new Transfers({ session: { displayId: 'DISPLAY1' }, controls: { state: { clipboard: true } }, notify: () => {}, list: recordingList(), api, upload, clipboard: null });
  await transfers.sendContent({ files: [{ name: 'image.png', size: 9, type: 'image/png' }] });
  assert.equal(calls.length, 2, JSON.stringify(calls));
  assert.deepEqual(calls[0], ['UPLOAD', 'clipboard', 'image.png']);
  const [method, path, body] = calls[1];
  assert.deepEqual([method, path], ['POST', '/api/clipboard']);
  assert.equal(body.files.length, 1);
  assert.match(body.files[0], /^[0-9a-f]{32}\/image\.png$/);
  assert.equal(body.paste, undefined, 'the paste is the key that follows');
});

test('a failed drop says so in the page, not only in the Transfers tab', async () => {
  const notices = [];
  const list = recordingList();
  const upload = async (path, file) => {
    if (file.name === 'b.txt') throw new ApiError('Could not resolve session user folder', { status: 500 });
    return { path: file.name, size: file.size };
  };
  const api = async () => ({ kind: 'downloads', label: 'Downloads' });
  const transfers = new Transfers({ session: { displayId: 'DISPLAY1' }, controls: { state: { clipboard: true } }, notify: (text) => notices.push(text), list, api, upload, clipboard: null });
  const entries = [{ name: 'a.txt', file: { name: 'a.txt', size: 1 } }, { name: 'b.txt', file: { name: 'b.txt', size: 1 } }];
  const paths = await transfers.uploadFiles(entries.map((e) => ({ ...e, relativePath: '', directory: false })), { destination: 'downloads' });
  assert.deepEqual(paths, ['a.txt']);
  assert.deepEqual(notices, [STRINGS.en.uploadFailed.replace('{name}', 'b.txt').replace('{error}', 'Could not resolve session user folder')]);
});

test('without the Clipboard API, sending the clipboard asks for it and sends nothing', async () => {
  const notices = [];
  const calls = [];
  const transfers = new Transfers({ session: { displayId: 'DISPLAY1' }, controls: { state: { clipboard: true } }, notify: (text) => notices.push(text), list: recordingList(), api: async (...a) => calls.push(a), clipboard: undefined });
  assert.equal(await transfers.sendLocalClipboard(), false);
  assert.deepEqual(notices, [STRINGS.en.clipboardPermission]);
  assert.deepEqual(calls, []);
});

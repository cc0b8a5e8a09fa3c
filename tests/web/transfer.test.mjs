import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeTimers } from './fake_timers.mjs';
import { clipboardRoots, destinationFor, DownloadQueue, newTransferId, uploadHeaders } from '../../web/transfer.js';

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

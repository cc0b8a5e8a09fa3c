import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fsUrl, isValidItemName, joinPath, parentPath, pathCrumbs, sortEntries, walkFiles } from '../../web/files-core.js';

test('drive paths: parent, join and crumbs', () => {
  assert.equal(parentPath('C:\\'), null);
  assert.equal(parentPath('C:\\Users'), 'C:\\');
  assert.equal(parentPath('C:\\Users\\x'), 'C:\\Users');
  assert.equal(joinPath('C:\\', 'a'), 'C:\\a');
  assert.equal(joinPath('C:\\a', 'b'), 'C:\\a\\b');
  assert.deepEqual(pathCrumbs('D:\\a\\b').map((c) => [c.name, c.path]), [['D:', 'D:\\'], ['a', 'D:\\a'], ['b', 'D:\\a\\b']]);
  assert.equal(fsUrl('list', { path: 'C:\\a b&c' }), '/api/fs/list?path=C%3A%5Ca+b%26c');
  assert.deepEqual(walkFiles({ path: 'C:\\x', files: [{ rel: 'a/b.txt', size: 3 }] }), [{ rel: 'a/b.txt', size: 3, path: 'C:\\x\\a\\b.txt' }]);
});

test('item names the PC refuses are caught before asking', () => {
  for (const ok of ['report.txt', 'a b', '.env', 'com0', 'console']) assert.equal(isValidItemName(ok), true, ok);
  for (const bad of ['', '.', '..', 'a/b', 'a\\b', 'x.', 'x ', 'con.txt', 'CON .txt', 'lpt9', 'a?b', 'x'.repeat(256), 'tab\there']) assert.equal(isValidItemName(bad), false, bad);
});

test('listings: folders first, then names in natural order', () => {
  const sorted = sortEntries([{ name: 'file10', dir: false }, { name: 'b', dir: true }, { name: 'file2', dir: false }, { name: 'A', dir: true }]);
  assert.deepEqual(sorted.map((e) => e.name), ['A', 'b', 'file2', 'file10']);
});

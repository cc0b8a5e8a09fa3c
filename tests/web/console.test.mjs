import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeTimers } from './fake_timers.mjs';
import { AUTH_ASK_INTERVAL_MS, ConsoleAuth, ConsoleChannel, findConsoleChannel } from '../../web/console-auth.js';
import { ConsoleFiles, pullMessageFor } from '../../web/console-files.js';
import { ConsoleFileSystem } from '../../web/files-console.js';

// The console's host object: what the page posts, and a way to answer.
function fakeConsole() {
  const listeners = [];
  return {
    posted: [],
    postMessage(m) {
      this.posted.push(m);
    },
    addEventListener(type, fn) {
      if (type === 'message') listeners.push(fn);
    },
    reply(data) {
      for (const fn of listeners) fn({ data });
    },
  };
}

test('the console channel exists only inside the console and posts only to it', () => {
  assert.equal(findConsoleChannel({}), null);
  assert.equal(findConsoleChannel({ chrome: {} }), null);
  const host = fakeConsole();
  const channel = findConsoleChannel({ chrome: { webview: host } });
  assert.ok(channel instanceof ConsoleChannel);
  channel.post({ type: 'x' });
  assert.deepEqual(host.posted, [{ type: 'x' }]);
});

test('credentials: asked at most once in 30 s per kind, a reply awaited 5 s', async () => {
  const timers = new FakeTimers();
  const host = fakeConsole();
  const auth = new ConsoleAuth(new ConsoleChannel(host, timers), timers);
  const asking = auth.ask('passcode');
  assert.deepEqual(host.posted, [{ type: 'marlune-auth-needed', kind: 'passcode' }]);
  // Messages of other types, and types that only look alike, are ignored.
  host.reply({ type: 'marlune-auth ', token: '1' });
  host.reply('{"type":"marlune-auth","token":"123 456"}');
  assert.deepEqual(await asking, { token: '123 456', password: '', navigating: false });
  assert.equal(await auth.ask('passcode'), null, 'too soon');
  assert.equal(host.posted.length, 1);
  const password = auth.ask('password');
  await timers.advance(5000);
  assert.equal(await password, null, 'no answer in time');
  await timers.advance(AUTH_ASK_INTERVAL_MS);
  auth.ask('passcode');
  assert.equal(host.posted.length, 3);
  auth.accepted('passcode', '123456', true);
  auth.refused('password');
  assert.deepEqual(host.posted.slice(3), [
    { type: 'marlune-auth-ok', kind: 'passcode', value: '123456', remember: true },
    { type: 'marlune-auth-bad', kind: 'password' },
  ]);
});

test('without the console nothing is asked', async () => {
  const auth = new ConsoleAuth(null);
  assert.equal(await auth.ask('ticket'), null);
  auth.accepted('passcode', '1', true);
});

test('host pulls reach the console only well-formed and only when it serves virtual files', async () => {
  const timers = new FakeTimers();
  const host = fakeConsole();
  const files = new ConsoleFiles(new ConsoleChannel(host, timers));
  const list = 'a'.repeat(32);
  const pull = 'b'.repeat(32);
  const message = { type: 'clipboard-pull', list, pull, index: 0, offset: 4096 };
  assert.equal(files.forwardHostMessage(message, 'S1'), false, 'no capabilities yet');
  const hello = files.hello(true);
  assert.deepEqual(host.posted[0], { type: 'marlune-fs-hello', version: 2, clipServe: false, clipVirtual: true });
  host.reply({ type: 'marlune-fs-hello', version: 2, clipServe: true, clipVirtual: true });
  await hello;
  assert.equal(files.forwardHostMessage(message, 'S1'), true);
  assert.deepEqual(host.posted.at(-1), { type: 'marlune-clip-pull', session: 'S1', list, pull, index: 0, offset: 4096 });
  for (const bad of [{ ...message, list: 'A'.repeat(32) }, { ...message, index: -1 }, { ...message, offset: 1.5 }, { type: 'clipboard-pull-cancel', pull: 'short' }]) {
    assert.equal(pullMessageFor(bad, 'S1'), null, JSON.stringify(bad));
  }
  assert.deepEqual(pullMessageFor({ type: 'clipboard-virtual-lost', list }, 'S1'), { type: 'marlune-clip-lost', list });
});

test('a console that does not answer the hello has no capabilities', async () => {
  const timers = new FakeTimers();
  const files = new ConsoleFiles(new ConsoleChannel(fakeConsole(), timers));
  const hello = files.hello(true);
  await timers.advance(1500);
  assert.deepEqual(await hello, { version: 0, clipServe: false, clipVirtual: false });
  assert.equal(files.servesVirtualClipboard, false);
});

test('upload batches: the last 16 are remembered', () => {
  const host = fakeConsole();
  const files = new ConsoleFiles(new ConsoleChannel(host));
  for (let i = 0; i < 20; i++) host.reply({ type: 'marlune-paste-files-status', batch: i, state: 'done' });
  assert.deepEqual([...files.batches.keys()], [4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
});

test('local file operations: ids l1, l2, ..., 30 s for listings and 120 s otherwise', async () => {
  const timers = new FakeTimers();
  const host = fakeConsole();
  const fs = new ConsoleFileSystem(new ConsoleChannel(host, timers));
  const list = fs.local('list', { path: 'C:\\' });
  const mkdir = fs.local('mkdir', { path: 'C:\\', name: 'x' });
  assert.deepEqual(host.posted.map((m) => [m.type, m.id, m.op]), [['marlune-fs-local', 'l1', 'list'], ['marlune-fs-local', 'l2', 'mkdir']]);
  host.reply({ type: 'marlune-fs-local-result', id: 'l2', ok: true, data: { path: 'C:\\x' } });
  assert.deepEqual(await mkdir, { ok: true, data: { path: 'C:\\x' }, error: '', code: '' });
  await timers.advance(30000);
  assert.equal((await list).code, 'timeout');
  const slow = fs.local('delete', { paths: [] });
  await timers.advance(119999);
  host.reply({ type: 'marlune-fs-local-result', id: 'l3', ok: false, error: 'no', code: 'denied' });
  assert.deepEqual(await slow, { ok: false, data: undefined, error: 'no', code: 'denied' });
});

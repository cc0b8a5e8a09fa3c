import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, ApiError, parseApiAnswer } from '../../web/api.js';

test('answers: an empty body is {}, the host error object becomes the error', () => {
  assert.deepEqual(parseApiAnswer(200, true, ''), {});
  assert.deepEqual(parseApiAnswer(200, true, '{"a":1}'), { a: 1 });
  const cases = [
    [401, '{"error":"Inserisci il PIN di questo dispositivo.","authRequired":true,"code":"pin-required"}', { status: 401, code: 'pin-required', authRequired: true, message: 'Inserisci il PIN di questo dispositivo.' }],
    [403, '{"error":"Appunti disattivati dal tecnico per questa sessione.","code":"clipboard-disabled"}', { status: 403, code: 'clipboard-disabled', authRequired: false, message: 'Appunti disattivati dal tecnico per questa sessione.' }],
    [404, '', { status: 404, code: '', authRequired: false, message: 'HTTP 404' }],
    [500, '{"error":7,"code":5}', { status: 500, code: '', authRequired: false, message: 'HTTP 500' }],
    [502, '<html>bad gateway</html>', { status: 502, code: '', authRequired: false }],
    [200, 'not json', { status: 200, code: '', authRequired: false }],
  ];
  for (const [status, body, want] of cases) {
    assert.throws(() => parseApiAnswer(status, status < 300, body), (e) => {
      assert.ok(e instanceof ApiError);
      for (const [k, v] of Object.entries(want)) assert.equal(e[k], v, `${status} ${k}`);
      return true;
    });
  }
});

test('requests send JSON only with a body, never from the cache', async (t) => {
  const seen = [];
  t.mock.method(globalThis, 'fetch', async (path, init) => {
    seen.push([path, init]);
    return { status: 200, ok: true, text: async () => '{"ok":true}' };
  });
  assert.deepEqual(await api('/api/status'), { ok: true });
  await api('/api/auth', 'POST', { token: '123456' });
  assert.equal(seen[0][1].method, 'GET');
  assert.equal(seen[0][1].cache, 'no-store');
  assert.equal(seen[0][1].body, undefined);
  assert.equal(seen[0][1].headers['Content-Type'], undefined);
  assert.equal(seen[1][1].headers['Content-Type'], 'application/json');
  assert.equal(seen[1][1].body, '{"token":"123456"}');
});

test('a network failure or a time-out is an error with status 0', async (t) => {
  t.mock.method(globalThis, 'fetch', (path, init) => new Promise((resolve, reject) => init.signal.addEventListener('abort', () => reject(new Error('aborted')))));
  await assert.rejects(api('/api/status', 'GET', undefined, { timeoutMs: 20 }), (e) => e instanceof ApiError && e.status === 0 && !e.isClientError);
});

// The real host for the browser tests, started as scripts/run starts it:
// the scripted relay on loopback gives the PC its identity, the settings
// trust an operator key for console tickets and switch Direct on, and the
// host runs with its state in a folder of the test's own. Each ticket link
// is signed here with that key; the PIN is the host's own Direct code.

import { spawn } from 'node:child_process';
import { createPrivateKey, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { run, until } from './harness.mjs';

const SOURCE = new URL('../../../', import.meta.url).pathname;
const BINARY_DIR = process.env.MARLUNE_BINARY_DIR || join(SOURCE, 'build/test');
export const HOST_EXE = join(BINARY_DIR, 'apps/marlune');
const RELAY = join(SOURCE, 'scripts/relay/scripted_relay.py');
const ISSUER = 'scripts-run.marlune.invalid';
const RELAY_ID = '123456789';
// A new host registers with the relay and saves its Direct code within
// this time on a loaded machine.
const START_TIMEOUT_MS = 30000;

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const b64 = (buffer) => Buffer.from(buffer).toString('base64url');

// A console ticket for this PC, signed with the operator key (ES256).
function signTicket(privateKey) {
  const now = Math.floor(Date.now() / 1000);
  const header = { alg: 'ES256', kid: 'crm-brenvik', typ: 'JWT' };
  const claims = { iss: ISSUER, aud: 'marlune-host', sub: RELAY_ID, jti: randomBytes(16).toString('hex'), iat: now, exp: now + 120, name: 'e2e' };
  const input = `${b64(JSON.stringify(header))}.${b64(JSON.stringify(claims))}`;
  const signature = sign('sha256', Buffer.from(input), { key: privateKey, dsaEncoding: 'ieee-p1363' });
  return `${input}.${b64(signature)}`;
}

function readSettings(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return {};
  }
}

// An account's uid and gid.
export function account(user) {
  return { uid: Number(run('id', ['-u', user]).trim()), gid: Number(run('id', ['-g', user]).trim()) };
}

function chownTree(path, { uid, gid }) {
  chownSync(path, uid, gid);
  if (statSync(path).isDirectory()) for (const entry of readdirSync(path)) chownTree(join(path, entry), { uid, gid });
}

// Starts the relay and the host; resolves the host's handle:
// {origin, pin, ticketUrl(), stop(), restart()}. name runs the host under
// that host name (a UTS namespace of its own, which needs root); user runs
// it as that ordinary account (a host of the user's own session, whose
// file operations are that user's), its state then theirs.
// The loopback API's token, read from the API block the host published
// for the named objects of that runtime folder (as a front-end reads it);
// empty until a block for that port is there.
export function apiToken(runtime, port) {
  const prefix = 'marlune' + runtime.replace(/[^A-Za-z0-9]/g, '');
  const name = readdirSync('/dev/shm').find((f) => f.startsWith(`${prefix}-s`) && f.endsWith('-Marlune.Api'));
  if (!name) return '';
  let text = '';
  try {
    text = readFileSync(join('/dev/shm', name)).toString('latin1').split('\0')[0];
  } catch {
    return '';
  }
  const m = /^MARLUNE1 (\d+) ([0-9a-f]{64})$/.exec(text);
  return m && Number(m[1]) === port ? m[2] : '';
}

export async function startHost({ name, user } = {}) {
  if (!existsSync(HOST_EXE)) throw new Error(`no host executable at ${HOST_EXE}`);
  const dir = mkdtempSync(join(tmpdir(), 'marlune-e2e-host-'));
  const state = join(dir, 'state');
  const settingsPath = join(state, 'programdata/Marlune/settings.json');
  mkdirSync(join(state, 'programdata/Marlune'), { recursive: true, mode: 0o700 });
  const { privateKey, publicKey } = generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  const operatorKey = createPrivateKey(privateKey.export({ type: 'pkcs8', format: 'pem' }));

  let relayOut = '';
  const relay = spawn('/usr/bin/python3', [RELAY, '--id', RELAY_ID], { stdio: ['ignore', 'pipe', 'pipe'] });
  relay.stdout.on('data', (d) => (relayOut += d));
  relay.stderr.on('data', (d) => (relayOut += d));
  const agentPort = await until(() => (/^agent=(\d+)/m.exec(relayOut) || [])[1], 10000);
  if (!agentPort) throw new Error(`the scripted relay did not start: ${relayOut}`);

  const apiPort = await freePort();
  const directPort = await freePort();
  writeFileSync(
    settingsPath,
    JSON.stringify({
      consoleTicket: { publicKey: publicKey.export({ type: 'spki', format: 'pem' }), issuer: ISSUER },
      bridge: { enabled: true, hidden: true, url: `ws://127.0.0.1:${agentPort}/__bridge/agent` },
      directNetwork: { enabled: true, lan: false, port: directPort },
    }),
    { mode: 0o600 },
  );

  const runtime = join(dir, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  if (user) {
    chmodSync(dir, 0o755);
    chownTree(state, account(user));
    chownTree(runtime, account(user));
  }

  let proc = null;
  let log = '';
  const launch = async () => {
    const env = { ...process.env, MARLUNE_STATE_DIR: state, MARLUNE_RUNTIME_DIR: runtime, MARLUNE_API_PORT: String(apiPort) };
    let argv = [HOST_EXE, ['--host']];
    if (user) argv = ['runuser', ['-u', user, '--', 'env', ...Object.entries(env).filter(([k]) => /^(MARLUNE_|DISPLAY$|PULSE_|ASAN_|UBSAN_|LSAN_)/.test(k)).map(([k, v]) => `${k}=${v}`), argv[0], ...argv[1]]];
    if (name) argv = ['unshare', ['--uts', '/usr/bin/python3', '-c', 'import os,socket,sys; socket.sethostname(sys.argv[1]); os.execv(sys.argv[2], sys.argv[2:])', name, argv[0], ...argv[1]]];
    proc = spawn(argv[0], argv[1], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    proc.stdout.on('data', (d) => (log += d));
    proc.stderr.on('data', (d) => (log += d));
    // Ready once the host has its relay identity (tickets check against
    // it) and answers on the Direct listener.
    const ready = await until(async () => {
      if (proc.exitCode !== null) return 'exited';
      try {
        const token = apiToken(runtime, apiPort);
        if (!token) return null;
        const status = await (await fetch(`http://127.0.0.1:${apiPort}/api/status`, { headers: { 'X-Marlune-Token': token } })).json();
        return status.bridge && status.bridge.connected && readSettings(settingsPath).directNetwork?.token ? 'ready' : null;
      } catch {
        return null;
      }
    }, START_TIMEOUT_MS, 100);
    if (ready !== 'ready') throw new Error(`the host did not come up (${ready}): ${log.slice(-2000)}`);
  };
  const halt = async () => {
    if (!proc || proc.exitCode !== null) return;
    const exited = new Promise((resolve) => proc.once('exit', resolve));
    proc.kill('SIGTERM');
    await exited;
  };

  await launch();
  const host = {
    origin: `http://127.0.0.1:${directPort}`,
    pin: readSettings(settingsPath).directNetwork.token,
    ticketUrl: () => `http://127.0.0.1:${directPort}/?ticket=${signTicket(operatorKey)}`,
    log: () => log,
    // Stops the host and starts it again on the same state and ports.
    async restart({ downMs = 0 } = {}) {
      await halt();
      if (downMs) await new Promise((r) => setTimeout(r, downMs));
      await launch();
    },
    async stop() {
      await halt();
      relay.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return host;
}

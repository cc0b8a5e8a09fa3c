#!/usr/bin/env node
// A real browser peer for the engine's tests: Debian's chromium, headless,
// driven by playwright-core. Run it inside a network namespace that holds
// only loopback (the callers do), so nothing leaves the machine.
//
//   webrtc_peer.js capture DIR   write the offers the tests use as fixtures
//   webrtc_peer.js serve         answer JSON commands, one per line, on stdin:
//     {"cmd":"offer","audio":true,"datachannel":true}  -> {"offer":"..."}
//     {"cmd":"answer","sdp":"..."}                     -> {"ok":true,...} or {"ok":false,"error":"..."}
//     {"cmd":"state"}                                  -> {"ice":"...","connection":"..."}
'use strict';

const fs = require('fs');
const path = require('path');
const readline = require('readline');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.MARLUNE_CHROMIUM || '/usr/bin/chromium';

async function launch(extraArgs = []) {
  const userDataDir = fs.mkdtempSync(path.join(require('os').tmpdir(), 'marlune-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ...extraArgs,
    ],
  });
  const page = context.pages()[0] || (await context.newPage());
  await page.setContent('<!doctype html><title>peer</title>');
  return {
    page,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Runs in the page: a fresh connection with the viewer's transceivers, its
// offer set locally and ICE gathering finished (bounded wait).
async function makeOffer(page, opts) {
  return page.evaluate(async (o) => {
    if (window.pc) window.pc.close();
    const pc = new RTCPeerConnection();
    window.pc = pc;
    pc.addTransceiver('video', { direction: 'recvonly' });
    if (o.audio) pc.addTransceiver('audio', { direction: 'recvonly' });
    if (o.datachannel) {
      pc.createDataChannel('input', { ordered: true });
      pc.createDataChannel('mouse', { ordered: false, maxRetransmits: 0 });
    }
    await pc.setLocalDescription(await pc.createOffer());
    await new Promise((resolve) => {
      if (pc.iceGatheringState === 'complete') return resolve();
      const timer = setTimeout(resolve, 5000);
      pc.addEventListener('icegatheringstatechange', () => {
        if (pc.iceGatheringState === 'complete') {
          clearTimeout(timer);
          resolve();
        }
      });
    });
    return pc.localDescription.sdp;
  }, opts);
}

async function applyAnswer(page, sdp) {
  return page.evaluate(async (answer) => {
    const pc = window.pc;
    try {
      await pc.setRemoteDescription({ type: 'answer', sdp: answer });
    } catch (e) {
      return { ok: false, error: String(e && e.message ? e.message : e) };
    }
    return {
      ok: true,
      signalingState: pc.signalingState,
      directions: pc.getTransceivers().map((t) => [t.mid, t.receiver.track.kind, t.currentDirection]),
    };
  }, sdp);
}

// The browser's defaults hide host addresses behind multicast-DNS names;
// the last set shows them as literals, as with that feature switched off.
const FIXTURES = [
  [[], [
    ['chromium_video_datachannel.sdp', { audio: false, datachannel: true }],
    ['chromium_video_audio_datachannel.sdp', { audio: true, datachannel: true }],
    ['chromium_video_audio.sdp', { audio: true, datachannel: false }],
  ]],
  [['--disable-features=WebRtcHideLocalIpsWithMdns'], [
    ['chromium_literal_candidates.sdp', { audio: true, datachannel: true }],
  ]],
];

async function capture(dir) {
  fs.mkdirSync(dir, { recursive: true });
  for (const [args, offers] of FIXTURES) {
    const b = await launch(args);
    try {
      for (const [name, opts] of offers) {
        fs.writeFileSync(path.join(dir, name), await makeOffer(b.page, opts));
        console.log('wrote ' + name);
      }
    } finally {
      await b.close();
    }
  }
}

async function serve() {
  const b = await launch();
  const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');
  out({ ready: true, version: b.page.context().browser() ? b.page.context().browser().version() : '' });
  const rl = readline.createInterface({ input: process.stdin });
  for await (const line of rl) {
    if (!line.trim()) continue;
    let msg;
    try {
      msg = JSON.parse(line);
    } catch (e) {
      out({ ok: false, error: 'bad command' });
      continue;
    }
    if (msg.cmd === 'offer') out({ offer: await makeOffer(b.page, msg) });
    else if (msg.cmd === 'answer') out(await applyAnswer(b.page, msg.sdp));
    else if (msg.cmd === 'state') {
      out(await b.page.evaluate(() => ({
        ice: window.pc ? window.pc.iceConnectionState : '',
        connection: window.pc ? window.pc.connectionState : '',
      })));
    }
    else break;
  }
  await b.close();
}

const [mode, arg] = process.argv.slice(2);
const run = mode === 'capture' ? capture(arg || '.') : serve();
run.catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});

// Page load to first decoded frame, our client side by side with a bare
// WebRTC page against the same host, on loopback: p50 and p90 of 20 runs
// each, and the ratio. The bare page (a document of the host's origin, so it
// shares the login) only makes the offer and waits for a frame; the
// difference is what our client's start-up costs. Needs the test X server
// and PulseAudio (scripts/services/*.sh) and a built host.
//
//   node bench/web/first_frame.mjs [runs]   (MARLUNE_BINARY_DIR: the build, default build/test)

import { launchChromium, login, waitPlaying } from '../../tests/web/e2e/harness.mjs';
import { startHost } from '../../tests/web/e2e/host.mjs';

const RUNS = Number(process.argv[2] || 20);
const GOAL_MS = 1000;

// Marks the first frame the page's video element presents.
function markFirstFrame() {
  const native = HTMLVideoElement.prototype.requestVideoFrameCallback;
  HTMLVideoElement.prototype.requestVideoFrameCallback = function (cb) {
    return native.call(this, (now, meta) => {
      if (!window.__firstFrame) window.__firstFrame = performance.now();
      cb(now, meta);
    });
  };
}

// The least a viewer does: two channels, a receive-only video, the offer,
// the answer, the first frame.
async function barePeer(displayId) {
  const t0 = performance.now();
  const pc = new RTCPeerConnection();
  pc.createDataChannel('input', { ordered: true });
  pc.createDataChannel('mouse', { ordered: false, maxRetransmits: 0 });
  pc.addTransceiver('video', { direction: 'recvonly' });
  const video = document.createElement('video');
  video.muted = true;
  video.autoplay = true;
  document.body.append(video);
  pc.ontrack = (e) => {
    video.srcObject = e.streams[0] || new MediaStream([e.track]);
  };
  await pc.setLocalDescription(await pc.createOffer());
  const r = await fetch('/api/offer', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ sdp: pc.localDescription.sdp, displayID: displayId, fps: 60, audio: false, showCursor: false }),
  });
  const answer = await r.json();
  await pc.setRemoteDescription({ type: 'answer', sdp: answer.sdp });
  await new Promise((resolve) => video.requestVideoFrameCallback(resolve));
  const ms = performance.now() - t0;
  pc.close();
  await fetch(`/api/sessions/${answer.sessionID}`, { method: 'DELETE' });
  return ms;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

async function main() {
  const host = await startHost();
  const browser = await launchChromium();
  const ours = [];
  const bare = [];
  try {
    for (let i = 0; i < RUNS; i++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
      await context.addInitScript(markFirstFrame);
      const page = await context.newPage();
      await login(page, host);
      await waitPlaying(page);
      ours.push(await page.evaluate(() => window.__firstFrame));
      const displayId = await page.evaluate(() => window.__marluneApp.session.displayId);
      // The bare page, logged in by the same context, with the host idle.
      await page.evaluate(() => window.__marluneApp.session.end());
      await page.goto(`${host.origin}/api/ice`);
      bare.push(await page.evaluate(barePeer, displayId));
      await context.close();
    }
  } finally {
    await browser.close();
    await host.stop();
  }
  const p50 = percentile(ours, 50);
  const bareP50 = percentile(bare, 50);
  console.log(`page load to first decoded frame over ${RUNS} runs (ms):`);
  console.log(`  client   p50 ${p50.toFixed(0)}  p90 ${percentile(ours, 90).toFixed(0)}`);
  console.log(`  bare     p50 ${bareP50.toFixed(0)}  p90 ${percentile(bare, 90).toFixed(0)}  (offer to frame only)`);
  console.log(`  ratio    ${(p50 / bareP50).toFixed(2)}   goal: client p50 under ${GOAL_MS} ms: ${p50 < GOAL_MS ? 'met' : 'missed'}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

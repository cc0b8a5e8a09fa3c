import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CapabilityCache,
  CAPABILITY_CACHE_KEY,
  canReceiveHevc,
  h264LevelFor,
  hevcLevelFor,
  offerVariants,
  orderVideoCodecs,
  planH264Levels,
  planHevc,
  rewriteOfferLevels,
} from '../../web/codec.js';

test('H.264 level is the lowest that carries the size at the frame rate', () => {
  const cases = [
    [1280, 720, 30, 0x1f],
    [1920, 1080, 60, 0x2a],
    [2560, 1440, 60, 0x33],
    [3840, 2160, 60, 0x34],
    [1920, 1080, 30, 0x28],
    [7680, 4320, 60, null],
  ];
  for (const [w, h, fps, level] of cases) assert.equal(h264LevelFor(w, h, fps), level, `${w}x${h}@${fps}`);
});

test('HEVC level-id follows luma samples per picture and per second', () => {
  assert.equal(hevcLevelFor(1920, 1080, 60), 123);
  assert.equal(hevcLevelFor(1920, 1080, 30), 120);
  assert.equal(hevcLevelFor(3840, 2160, 60), 153);
  // A very wide strip breaks the side limit of its picture-size level.
  assert.equal(hevcLevelFor(4400, 200, 30), 150);
});

// A browser whose decoder is smooth up to maxLevel (H.264 level or HEVC
// level-id) and power-efficient only when efficient is set.
function fakeCapabilities({ h264Max = 0, hevcMax = 0, efficient = true } = {}) {
  const calls = [];
  return {
    calls,
    async decodingInfo(config) {
      calls.push(config);
      const type = config.video.contentType;
      let ok = false;
      const plid = /profile-level-id=[0-9a-f]{4}([0-9a-f]{2})/.exec(type);
      if (plid) ok = parseInt(plid[1], 16) <= h264Max;
      const hevc = /level-id=(\d+)/.exec(type);
      if (!plid && hevc) ok = Number(hevc[1]) <= hevcMax;
      return { supported: ok, smooth: ok, powerEfficient: ok && efficient };
    },
  };
}

function memoryStorage() {
  const map = new Map();
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)), map };
}

const CHROME_OFFER = [
  'v=0',
  'm=video 9 UDP/TLS/RTP/SAVPF 102 104 108 112 45',
  'a=rtpmap:102 H264/90000',
  'a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f',
  'a=rtpmap:104 H264/90000',
  'a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f',
  'a=rtpmap:108 H264/90000',
  'a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=64001f',
  'a=rtpmap:112 H265/90000',
  'a=fmtp:112 level-id=93;profile-id=1;tier-flag=0;tx-mode=SRST',
  'a=rtpmap:45 AV1/90000',
  '',
].join('\r\n');

test('offer levels rise to the verified level and never fall', () => {
  const raised = rewriteOfferLevels(CHROME_OFFER, { h264: { '42e0': 0x2a, '640c': 0x1e, '6400': 0x34 }, hevcLevel: 123 });
  assert.match(raised, /profile-level-id=42e02a/);
  assert.match(raised, /profile-level-id=640c1f/, 'a lower level leaves the offer as it was');
  assert.match(raised, /profile-level-id=640034/);
  assert.match(raised, /a=fmtp:112 level-id=123;profile-id=1/);
  assert.equal(rewriteOfferLevels(CHROME_OFFER, {}), CHROME_OFFER);
  assert.deepEqual(offerVariants(CHROME_OFFER, {}, 0), [CHROME_OFFER]);
});

test('a Main entry rises with the others, so whichever the host picks carries the picture', async () => {
  // Chromium without High profile: Main and Constrained Baseline at 3.1.
  const offer = CHROME_OFFER.replace('profile-level-id=640c1f', 'profile-level-id=4d001f').replace(/a=rtpmap:108[^]*?64001f\r\n/, '');
  const caps = fakeCapabilities({ h264Max: 0x28 });
  const h264 = await planH264Levels({ sdp: offer, width: 1920, height: 1080, fps: 30, mediaCapabilities: caps, cache: new CapabilityCache(memoryStorage(), 'ua') });
  assert.deepEqual(h264, { '42e0': 0x28, '4d00': 0x28 });
  const raised = rewriteOfferLevels(offer, { h264 });
  assert.match(raised, /profile-level-id=4d0028/);
  assert.match(raised, /profile-level-id=42e028/);
  assert.doesNotMatch(raised, /1f(\r|$)/m);
});

test('level checks run from the needed level downwards with scaled sizes', async () => {
  const caps = fakeCapabilities({ h264Max: 0x28 });
  const cache = new CapabilityCache(memoryStorage(), 'ua');
  const h264 = await planH264Levels({ sdp: CHROME_OFFER, width: 1920, height: 1080, fps: 60, mediaCapabilities: caps, cache });
  // 1080p60 needs 4.2; the browser is smooth at 4.0 only, with 1080p30's
  // macroblock rate, so the picture was scaled down for that check.
  assert.deepEqual(h264, { '42e0': 0x28, '640c': 0x28, '6400': 0x28 });
  const first = caps.calls[0].video;
  assert.match(first.contentType, /profile-level-id=42e02a/);
  assert.equal(first.width, 1920);
  assert.equal(first.bitrate, Math.round(1920 * 1080 * 60 * 0.12));
  const fit = caps.calls.find((c) => /42e028/.test(c.video.contentType)).video;
  assert.ok(fit.width < 1920 && fit.width % 2 === 0 && fit.height % 2 === 0);
  // Each answer is asked once: a second plan comes from the cache.
  const asked = caps.calls.length;
  await planH264Levels({ sdp: CHROME_OFFER, width: 1920, height: 1080, fps: 60, mediaCapabilities: caps, cache });
  assert.equal(caps.calls.length, asked);
});

test('the bitrate of a check is capped at 50 Mbps', async () => {
  const caps = fakeCapabilities({ h264Max: 0x34 });
  const cache = new CapabilityCache(null, 'ua');
  await planH264Levels({ sdp: CHROME_OFFER, width: 3840, height: 2160, fps: 120, mediaCapabilities: caps, cache });
  assert.ok(caps.calls.every((c) => c.video.bitrate <= 50000000));
});

test('the capability cache is dropped when the browser changes', () => {
  const storage = memoryStorage();
  new CapabilityCache(storage, 'browser 1').set('k', { supported: true });
  assert.deepEqual(new CapabilityCache(storage, 'browser 1').get('k'), { supported: true });
  assert.equal(new CapabilityCache(storage, 'browser 2').get('k'), undefined);
  storage.setItem(CAPABILITY_CACHE_KEY, '{broken');
  assert.equal(new CapabilityCache(storage, 'browser 1').get('k'), undefined);
});

const HEVC_RECEIVER = [
  { mimeType: 'video/H264', sdpFmtpLine: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f' },
  { mimeType: 'video/H265', sdpFmtpLine: 'level-id=150;profile-id=1;tier-flag=0;tx-mode=SRST' },
];

test('automatic HEVC needs the host, the receiver, and a smooth power-efficient decode', async () => {
  const cache = () => new CapabilityCache(null, 'ua');
  const base = { width: 1920, height: 1080, fps: 60, codecPref: 'auto', hostCodecs: ['H265', 'H264'], receiverCodecs: HEVC_RECEIVER };
  const cases = [
    [{}, fakeCapabilities({ hevcMax: 153 }), { autoHevc: true, hevcLevel: 123 }],
    [{}, fakeCapabilities({ hevcMax: 153, efficient: false }), { autoHevc: false, hevcLevel: 0 }],
    [{ hostCodecs: ['H264'] }, fakeCapabilities({ hevcMax: 153 }), { autoHevc: false, hevcLevel: 0 }],
    [{ receiverCodecs: HEVC_RECEIVER.slice(0, 1) }, fakeCapabilities({ hevcMax: 153 }), { autoHevc: false, hevcLevel: 0 }],
    // Smooth only at 120: a scaled picture still above 1280x720 at 60 fps.
    [{}, fakeCapabilities({ hevcMax: 120 }), { autoHevc: true, hevcLevel: 120 }],
    // Smooth only at 93: at 60 fps that is below 1280x720, too small.
    [{}, fakeCapabilities({ hevcMax: 93 }), { autoHevc: false, hevcLevel: 93 }],
    // A display smaller than 1280x720 needs only its own size.
    [{ width: 960, height: 540 }, fakeCapabilities({ hevcMax: 93 }), { autoHevc: true, hevcLevel: 93 }],
    // Chosen by hand: power efficiency is not asked for.
    [{ codecPref: 'H265' }, fakeCapabilities({ hevcMax: 153, efficient: false }), { autoHevc: false, hevcLevel: 123 }],
  ];
  for (const [change, caps, want] of cases) {
    assert.deepEqual(await planHevc({ ...base, ...change, mediaCapabilities: caps, cache: cache() }), want, JSON.stringify(change));
  }
});

test('HEVC is receivable only as Main profile, main tier, single stream', () => {
  assert.equal(canReceiveHevc(HEVC_RECEIVER), true);
  assert.equal(canReceiveHevc([{ mimeType: 'video/H265', sdpFmtpLine: 'profile-id=2;tier-flag=0;tx-mode=SRST' }]), false);
  assert.equal(canReceiveHevc([{ mimeType: 'video/H265', sdpFmtpLine: 'profile-id=1;tier-flag=1' }]), false);
  assert.equal(canReceiveHevc([]), false);
});

test('codec preferences put the chosen codec first', () => {
  const codecs = [
    { mimeType: 'video/VP8' },
    { mimeType: 'video/H264', sdpFmtpLine: 'packetization-mode=0;profile-level-id=640c1f' },
    { mimeType: 'video/H264', sdpFmtpLine: 'packetization-mode=1;profile-level-id=42e01f' },
    { mimeType: 'video/H264', sdpFmtpLine: 'packetization-mode=1;profile-level-id=64001f' },
    { mimeType: 'video/H265', sdpFmtpLine: 'profile-id=1' },
    { mimeType: 'video/rtx' },
  ];
  const names = (list) => list.map((c) => `${c.mimeType.slice(6)}${(/profile-level-id=(\w{4})/.exec(c.sdpFmtpLine || '') || [])[1] || ''}`);
  assert.deepEqual(names(orderVideoCodecs(codecs, 'H264', false)), ['H2646400', 'H264640c', 'H26442e0', 'VP8', 'H265', 'rtx']);
  assert.deepEqual(names(orderVideoCodecs(codecs, 'H265', true)), ['H265', 'H2646400', 'H264640c', 'H26442e0', 'VP8', 'rtx']);
  assert.deepEqual(names(orderVideoCodecs(codecs, 'H265', false)), ['H265', 'VP8', 'H264640c', 'H26442e0', 'H2646400', 'rtx']);
});

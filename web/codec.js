// Codec choice and H.264/HEVC level negotiation from the browser's decoding
// capabilities. The offer's levels tell the host what this browser decodes
// smoothly; HEVC is chosen on its own only where decoding is smooth and
// power-efficient.

// H.264 levels: level number (written in hex in profile-level-id), maximum
// macroblocks per frame, per second (ITU-T H.264 table A-1).
export const H264_LEVELS = [
  [31, 3600, 108000],
  [32, 5120, 216000],
  [40, 8192, 245760],
  [42, 8704, 522240],
  [50, 22080, 589824],
  [51, 36864, 983040],
  [52, 36864, 2073600],
];

// HEVC level-ids: maximum luma samples per picture, per second (ITU-T H.265
// table A.8; level-id is 30 times the level).
export const HEVC_LEVELS = [
  [30, 36864, 552960],
  [60, 122880, 3686400],
  [63, 245760, 7372800],
  [90, 552960, 16588800],
  [93, 983040, 33177600],
  [120, 2228224, 66846720],
  [123, 2228224, 133693440],
  [150, 8912896, 267386880],
  [153, 8912896, 534773760],
  [156, 8912896, 1069547520],
  [180, 35651584, 1069547520],
  [183, 35651584, 2139095040],
  [186, 35651584, 4278190080],
];

// The H.264 profiles whose level the offer may raise (profile_idc and
// constraint flags, the first four hex digits of profile-level-id): every
// profile the host may pick, so that the one it picks carries the picture.
export const H264_PROFILES = ['42e0', '4d00', '4d40', '640c', '6400'];

// The bitrate a level check assumes: 0.12 bits per pixel, at most 50 Mbps
// (the host's own ceiling).
const CHECK_BITS_PER_PIXEL = 0.12;
const CHECK_MAX_BITRATE = 50000000;
// Automatic HEVC must decode at least this many pixels (or the whole
// display when it is smaller).
const AUTO_HEVC_MIN_PIXELS = 1280 * 720;

export const CAPABILITY_CACHE_KEY = 'lv.mc.v1';

function sideLimit(maxPicture) {
  return Math.sqrt(8 * maxPicture);
}

export function fitsH264Level(width, height, fps, entry) {
  const [, maxFs, maxMbps] = entry;
  const mbW = Math.ceil(width / 16);
  const mbH = Math.ceil(height / 16);
  const frame = mbW * mbH;
  const side = sideLimit(maxFs);
  return frame <= maxFs && frame * fps <= maxMbps && mbW <= side && mbH <= side;
}

export function fitsHevcLevel(width, height, fps, entry) {
  const [, maxPs, maxSr] = entry;
  const picture = width * height;
  const side = sideLimit(maxPs);
  return picture <= maxPs && picture * fps <= maxSr && width <= side && height <= side;
}

function lowestFitting(table, fits, width, height, fps) {
  for (const entry of table) {
    if (fits(width, height, fps, entry)) return entry[0];
  }
  return null;
}

// The lowest level that carries width x height at fps; null when none does.
export function h264LevelFor(width, height, fps) {
  return lowestFitting(H264_LEVELS, fitsH264Level, width, height, fps);
}

export function hevcLevelFor(width, height, fps) {
  return lowestFitting(HEVC_LEVELS, fitsHevcLevel, width, height, fps);
}

// The largest even size of the same shape that fits the level, or null.
export function scaleToLevel(width, height, fps, entry, fits) {
  if (fits(width, height, fps, entry)) return { width, height };
  const sized = (s) => ({ width: Math.floor((width * s) / 2) * 2, height: Math.floor((height * s) / 2) * 2 });
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 40; i++) {
    const mid = (lo + hi) / 2;
    const size = sized(mid);
    if (size.width >= 2 && size.height >= 2 && fits(size.width, size.height, fps, entry)) lo = mid;
    else hi = mid;
  }
  const size = sized(lo);
  if (size.width < 2 || size.height < 2 || !fits(size.width, size.height, fps, entry)) return null;
  return size;
}

export function checkBitrate(width, height, fps) {
  return Math.min(CHECK_MAX_BITRATE, Math.round(width * height * fps * CHECK_BITS_PER_PIXEL));
}

function hex2(n) {
  return n.toString(16).padStart(2, '0');
}

export function h264ContentType(profile, level) {
  return `video/H264;level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=${profile}${hex2(level)}`;
}

export function hevcContentType(levelId) {
  return `video/H265;profile-id=1;tier-flag=0;level-id=${levelId};tx-mode=SRST`;
}

// Decoding-capability answers, kept in storage and dropped when the
// browser (its user agent) changes.
export class CapabilityCache {
  constructor(storage, userAgent) {
    this.storage = storage;
    this.userAgent = userAgent;
    this.map = {};
    try {
      const stored = storage ? JSON.parse(storage.getItem(CAPABILITY_CACHE_KEY) || 'null') : null;
      if (stored && stored.ua === userAgent && stored.map && typeof stored.map === 'object') this.map = stored.map;
    } catch {
      this.map = {};
    }
  }

  get(key) {
    return Object.prototype.hasOwnProperty.call(this.map, key) ? this.map[key] : undefined;
  }

  set(key, value) {
    this.map[key] = value;
    if (!this.storage) return;
    try {
      this.storage.setItem(CAPABILITY_CACHE_KEY, JSON.stringify({ ua: this.userAgent, map: this.map }));
    } catch {
      // Storage full or unavailable: the answer is only kept for this page.
    }
  }
}

// Asks MediaCapabilities (through the cache) about one configuration.
async function decodingInfo(mediaCapabilities, cache, contentType, size, fps) {
  const bitrate = checkBitrate(size.width, size.height, fps);
  const key = `${contentType}|${size.width}x${size.height}@${fps}|${bitrate}`;
  const cached = cache.get(key);
  if (cached) return cached;
  let answer = { supported: false, smooth: false, powerEfficient: false };
  if (mediaCapabilities && typeof mediaCapabilities.decodingInfo === 'function') {
    try {
      const info = await mediaCapabilities.decodingInfo({
        type: 'webrtc',
        video: { contentType, width: size.width, height: size.height, bitrate, framerate: fps },
      });
      answer = { supported: !!info.supported, smooth: !!info.smooth, powerEfficient: !!info.powerEfficient };
    } catch {
      // An unknown configuration counts as not decodable.
    }
  }
  cache.set(key, answer);
  return answer;
}

// Checks levels from the highest one needed downwards; the first level the
// browser decodes smoothly (and power-efficiently when asked) wins.
// Returns {level, width, height} or null.
async function verifyLevel(table, fits, contentTypeFor, opts) {
  const { width, height, fps, mediaCapabilities, cache, powerEfficient } = opts;
  let top = table.findIndex((entry) => fits(width, height, fps, entry));
  if (top < 0) top = table.length - 1;
  for (let i = top; i >= 0; i--) {
    const size = scaleToLevel(width, height, fps, table[i], fits);
    if (!size) continue;
    const info = await decodingInfo(mediaCapabilities, cache, contentTypeFor(table[i][0]), size, fps);
    if (info.supported && info.smooth && (!powerEfficient || info.powerEfficient)) {
      return { level: table[i][0], width: size.width, height: size.height };
    }
  }
  return null;
}

export function verifyH264Level(profile, opts) {
  return verifyLevel(H264_LEVELS, fitsH264Level, (level) => h264ContentType(profile, level), opts);
}

export function verifyHevcLevel(opts) {
  return verifyLevel(HEVC_LEVELS, fitsHevcLevel, hevcContentType, opts);
}

function fmtpParams(line) {
  const params = new Map();
  for (const part of line.split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0) params.set(part.slice(0, eq).trim().toLowerCase(), part.slice(eq + 1).trim());
  }
  return params;
}

// The browser receives HEVC Main (profile-id 1, main tier, single RTP
// stream) when its receiver capabilities list such an entry.
export function canReceiveHevc(codecs) {
  return (codecs || []).some((c) => {
    if (!/^video\/(h265|hevc)$/i.test(c.mimeType || '')) return false;
    const p = fmtpParams(c.sdpFmtpLine || '');
    return (p.get('profile-id') || '1') === '1' && (p.get('tier-flag') || '0') === '0' && (p.get('tx-mode') || 'SRST').toUpperCase() === 'SRST';
  });
}

function isH264(c) {
  return /^video\/h264$/i.test(c.mimeType || '');
}

function isHevc(c) {
  return /^video\/(h265|hevc)$/i.test(c.mimeType || '');
}

function isHighMode1(c) {
  const p = fmtpParams(c.sdpFmtpLine || '');
  return (p.get('profile-level-id') || '').toLowerCase().startsWith('6400') && p.get('packetization-mode') === '1';
}

// Codec preferences for the video transceiver: the preferred codec first
// (for H.264, High profile in packetization mode 1 before the other H.264
// entries), H.264 next when HEVC was chosen automatically, the rest last.
export function orderVideoCodecs(codecs, preferred, autoHevc) {
  const wantHevc = preferred === 'H265';
  const first = [];
  const second = [];
  const rest = [];
  for (const c of codecs) {
    if (wantHevc ? isHevc(c) : isH264(c)) first.push(c);
    else if (autoHevc && isH264(c)) second.push(c);
    else rest.push(c);
  }
  const high = (list) => [...list.filter(isHighMode1), ...list.filter((c) => !isHighMode1(c))];
  return wantHevc ? [...first, ...high(second), ...rest] : [...high(first), ...second, ...rest];
}

// Rewrites the levels of an offer. h264 maps a profile (first four hex
// digits) to the level that profile may rise to; hevcLevel raises the
// level-id of HEVC entries. Levels are only ever raised.
export function rewriteOfferLevels(sdp, { h264 = {}, hevcLevel = 0 } = {}) {
  const lines = sdp.split('\r\n');
  const hevcPts = new Set();
  const h264Pts = new Set();
  for (const line of lines) {
    const m = /^a=rtpmap:(\d+) ([^/]+)\//.exec(line);
    if (!m) continue;
    if (/^h264$/i.test(m[2])) h264Pts.add(m[1]);
    if (/^(h265|hevc)$/i.test(m[2])) hevcPts.add(m[1]);
  }
  return lines
    .map((line) => {
      const m = /^a=fmtp:(\d+) (.*)$/.exec(line);
      if (!m) return line;
      if (h264Pts.has(m[1])) {
        return line.replace(/profile-level-id=([0-9a-fA-F]{4})([0-9a-fA-F]{2})/, (all, profile, level) => {
          const raised = h264[profile.toLowerCase()];
          return raised && raised > parseInt(level, 16) ? `profile-level-id=${profile}${hex2(raised)}` : all;
        });
      }
      if (hevcPts.has(m[1]) && hevcLevel > 0) {
        if (/level-id=\d+/.test(m[2])) {
          return line.replace(/level-id=(\d+)/, (all, level) => (hevcLevel > Number(level) ? `level-id=${hevcLevel}` : all));
        }
        return `${line};level-id=${hevcLevel}`;
      }
      return line;
    })
    .join('\r\n');
}

// Whether an offer carries any video codec the host can send.
export function offerHasHostCodec(sdp) {
  return /^a=rtpmap:\d+ (H264|H265|HEVC)\//im.test(sdp);
}

// Whether HEVC is picked automatically, and the HEVC level the browser
// verified: {autoHevc, hevcLevel} (0 when none was verified).
export async function planHevc({ width, height, fps, codecPref, hostCodecs, receiverCodecs, mediaCapabilities, cache }) {
  const base = { width, height, fps, mediaCapabilities, cache };
  const receivable = canReceiveHevc(receiverCodecs);
  let hevc = null;
  let autoHevc = false;
  if (codecPref === 'auto' && (hostCodecs || []).includes('H265') && receivable) {
    hevc = await verifyHevcLevel({ ...base, powerEfficient: true });
    autoHevc = !!hevc && hevc.width * hevc.height >= Math.min(width * height, AUTO_HEVC_MIN_PIXELS);
  } else if (codecPref === 'H265' && receivable) {
    hevc = await verifyHevcLevel({ ...base, powerEfficient: false });
  }
  return { autoHevc, hevcLevel: hevc ? hevc.level : 0 };
}

// The verified level of each H.264 profile the offer carries.
export async function planH264Levels({ sdp, width, height, fps, mediaCapabilities, cache }) {
  const h264 = {};
  for (const profile of H264_PROFILES) {
    if (!new RegExp(`profile-level-id=${profile}`, 'i').test(sdp)) continue;
    const verified = await verifyH264Level(profile, { width, height, fps, mediaCapabilities, cache, powerEfficient: false });
    if (verified) h264[profile] = verified.level;
  }
  return h264;
}

// The descriptions to try, best first: every verified level, the H.264
// levels only, and the browser's own offer.
export function offerVariants(sdp, h264, hevcLevel) {
  const variants = [rewriteOfferLevels(sdp, { h264, hevcLevel }), rewriteOfferLevels(sdp, { h264 }), sdp];
  return variants.filter((v, i) => variants.indexOf(v) === i);
}

// The preferred codec for a codec preference ("auto", "H264" or "H265").
export function preferredCodec(codecPref, autoHevc) {
  if (codecPref === 'H265') return 'H265';
  if (codecPref === 'H264') return 'H264';
  return autoHevc ? 'H265' : 'H264';
}

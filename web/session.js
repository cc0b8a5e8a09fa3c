// The WebRTC session with the host: offer and answer, the two data
// channels, the host's messages, the first-frame watchdog and automatic
// reconnection.

import { api as defaultApi, ApiError } from './api.js';
import {
  CapabilityCache,
  offerHasHostCodec,
  offerVariants,
  orderVideoCodecs,
  planH264Levels,
  planHevc,
  preferredCodec,
} from './codec.js';

// Reconnection delays after a failure, then a step of the last one; a
// retry that would start more than this long after the first failure is
// not made.
export const RECONNECT_DELAYS_MS = [250, 500, 1000, 2000, 3500, 5000];
export const RECONNECT_GIVE_UP_MS = 120000;
// A "disconnected" connection that stays so this long counts as failed.
export const DISCONNECT_GRACE_MS = 1500;
// First frame: ask for a keyframe this long after "connected", then wait
// the base plus a step per earlier recovery before reconnecting, at most
// this many times.
export const FIRST_FRAME_KEYFRAME_MS = 1500;
export const FIRST_FRAME_WAIT_MS = 2500;
export const FIRST_FRAME_WAIT_STEP_MS = 2000;
export const FIRST_FRAME_MAX_RECOVERIES = 2;
// A page that becomes visible with a live connection must show a new frame
// this soon after its keyframe request.
export const VISIBLE_FRAME_MS = 1200;
// Candidate gathering is awaited only with ICE servers, and this long.
export const GATHER_TIMEOUT_MS = 2500;
// Data saver caps the stream at this many Mbps.
export const DATA_SAVER_MBPS = 3;
// Stream size cap for touch viewers; other viewers send their own screen.
export const TOUCH_MAX_SIZE = { width: 3840, height: 2160 };
export const MIN_SIZE_HINT = 320;

export const SESSION_CHANNEL = 'marlune.sessions';

const realTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  now: () => Date.now(),
};

// Retries a failed connection by the schedule above. Nothing is retried
// while the page is hidden (the retry runs when it becomes visible), while
// the host updates, or after an authentication or other 4xx failure.
export class Reconnector {
  constructor({ attempt, giveUp, isHidden = () => false, timers = realTimers } = {}) {
    this.attempt = attempt;
    this.giveUp = giveUp;
    this.isHidden = isHidden;
    this.timers = timers;
    this.blocked = false;
    this.reset();
  }

  reset() {
    this.cancel();
    this.firstFailureAt = null;
    this.index = 0;
    this.pending = false;
  }

  cancel() {
    if (this.timer) this.timers.clearTimeout(this.timer);
    this.timer = 0;
  }

  get scheduled() {
    return !!this.timer || this.pending;
  }

  // kind: "network" (retry), "auth" or "client" (no retry).
  failed(kind = 'network') {
    if (kind !== 'network') {
      this.reset();
      return;
    }
    if (this.blocked || this.timer || this.pending) return;
    const now = this.timers.now();
    if (this.firstFailureAt === null) this.firstFailureAt = now;
    const delay = RECONNECT_DELAYS_MS[Math.min(this.index, RECONNECT_DELAYS_MS.length - 1)];
    if (now + delay - this.firstFailureAt > RECONNECT_GIVE_UP_MS) {
      this.reset();
      if (this.giveUp) this.giveUp();
      return;
    }
    if (this.isHidden()) {
      this.pending = true;
      return;
    }
    this.index++;
    this.timer = this.timers.setTimeout(() => {
      this.timer = 0;
      this.run();
    }, delay);
  }

  run() {
    if (this.blocked) return;
    if (this.isHidden()) {
      this.pending = true;
      return;
    }
    this.attempt();
  }

  // The page became visible: a retry held back while hidden runs now.
  visible() {
    if (!this.pending || this.blocked) return;
    this.pending = false;
    this.index++;
    this.attempt();
  }

  connected() {
    this.reset();
  }
}

// Watches for the first decoded frame of each connection and recovers
// when none comes; also re-checks a live connection when the page comes
// back into view.
export class FirstFrameWatchdog {
  constructor({ framesDecoded, requestKeyframe, recover, giveUp, timers = realTimers } = {}) {
    this.framesDecoded = framesDecoded;
    this.requestKeyframe = requestKeyframe;
    this.recover = recover;
    this.giveUp = giveUp;
    this.timers = timers;
    this.recoveries = 0;
    this.timer = 0;
    this.sawFrame = false;
    // Moves on with every stop, so that a step still waiting for the
    // browser's statistics knows it was stopped meanwhile.
    this.epoch = 0;
  }

  stop() {
    if (this.timer) this.timers.clearTimeout(this.timer);
    this.timer = 0;
    this.epoch++;
  }

  // The connection reports connected.
  connected() {
    this.stop();
    this.sawFrame = false;
    this.timer = this.timers.setTimeout(() => this.keyframeStep(), FIRST_FRAME_KEYFRAME_MS);
  }

  async keyframeStep() {
    this.timer = 0;
    if (this.sawFrame) return;
    const epoch = this.epoch;
    let decoded = 0;
    try {
      decoded = await this.framesDecoded();
    } catch {
      decoded = 0;
    }
    if (this.sawFrame || epoch !== this.epoch) return;
    if (!decoded) this.requestKeyframe();
    const wait = FIRST_FRAME_WAIT_MS + FIRST_FRAME_WAIT_STEP_MS * this.recoveries;
    this.timer = this.timers.setTimeout(() => this.recoverStep(), wait);
  }

  recoverStep() {
    this.timer = 0;
    if (this.sawFrame) return;
    if (this.recoveries < FIRST_FRAME_MAX_RECOVERIES) {
      this.recoveries++;
      this.recover();
    } else {
      this.recoveries = 0;
      this.giveUp();
    }
  }

  // A frame was decoded.
  frame() {
    this.sawFrame = true;
    this.recoveries = 0;
    this.stop();
  }

  // The page is visible again over a live connection: a keyframe is asked
  // for, and a reconnect follows when no new frame shows up in time.
  checkAfterVisible(frameCount) {
    this.stop();
    const before = frameCount();
    this.requestKeyframe();
    this.timer = this.timers.setTimeout(() => {
      this.timer = 0;
      if (frameCount() === before) this.recover();
    }, VISIBLE_FRAME_MS);
  }
}

// The host's messages: JSON objects with a "type", or two plain texts.
const PLAIN_HOST_MESSAGES = new Set(['direction-switched', 'display-configuration-changed']);

export function parseHostMessage(data) {
  if (typeof data !== 'string') return null;
  const text = data.trim();
  if (text.startsWith('{')) {
    try {
      const value = JSON.parse(text);
      if (value && typeof value === 'object' && typeof value.type === 'string') return value;
    } catch {
      return null;
    }
    return null;
  }
  return PLAIN_HOST_MESSAGES.has(text) ? { type: text } : null;
}

// The largest picture this viewer wants: its screen in device pixels
// (even values), or 4K on touch viewers; null when either side is below
// the smallest useful hint.
export function maxStreamSize({ touch, screenWidth, screenHeight, devicePixelRatio = 1 }) {
  const size = touch
    ? { ...TOUCH_MAX_SIZE }
    : {
        width: Math.floor((screenWidth * devicePixelRatio) / 2) * 2,
        height: Math.floor((screenHeight * devicePixelRatio) / 2) * 2,
      };
  return size.width >= MIN_SIZE_HINT && size.height >= MIN_SIZE_HINT ? size : null;
}

// The body of POST /api/offer.
export function buildOfferBody({ sdp, displayId, fps, prefs, audio, autoHevc, hevcLevel, switchDirection, maxSize }) {
  const body = { sdp, displayID: displayId, fps, audio: !!audio, showCursor: false };
  if (prefs.dataSaver) body.maxBitrateMbps = DATA_SAVER_MBPS;
  if (prefs.codec && prefs.codec !== 'auto') body.codec = prefs.codec;
  if (autoHevc) body.preferredCodec = 'H265';
  if (hevcLevel) body.hevcLevel = hevcLevel;
  if (switchDirection) body.switchDirection = true;
  if (maxSize) {
    body.maxWidth = maxSize.width;
    body.maxHeight = maxSize.height;
  }
  return body;
}

function waitForGathering(pc, timeoutMs) {
  return new Promise((resolve) => {
    if (pc.iceGatheringState === 'complete') return resolve();
    const done = () => {
      clearTimeout(timer);
      pc.removeEventListener('icegatheringstatechange', check);
      resolve();
    };
    const check = () => {
      if (pc.iceGatheringState === 'complete') done();
    };
    const timer = setTimeout(done, timeoutMs);
    pc.addEventListener('icegatheringstatechange', check);
  });
}

// Sets the first description the browser accepts.
async function setLocalOffer(pc, variants) {
  let lastError = null;
  for (const sdp of variants) {
    try {
      await pc.setLocalDescription({ type: 'offer', sdp });
      return;
    } catch (e) {
      lastError = e;
    }
  }
  throw lastError;
}

// Counts the frames the video element presents, from 1 for each
// connection.
export class FrameMonitor {
  constructor(video, onFrame) {
    this.video = video;
    this.onFrame = onFrame;
    this.count = 0;
    this.active = false;
  }

  start() {
    this.stop();
    this.count = 0;
    this.active = true;
    const video = this.video;
    if (typeof video.requestVideoFrameCallback === 'function') {
      const tick = () => {
        if (!this.active) return;
        this.count++;
        this.onFrame(this.count);
        this.handle = video.requestVideoFrameCallback(tick);
      };
      this.handle = video.requestVideoFrameCallback(tick);
    } else {
      let last = -1;
      this.interval = setInterval(() => {
        const q = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality().totalVideoFrames : 0;
        const value = q || video.currentTime;
        if (video.readyState >= 2 && value !== last) {
          last = value;
          this.count++;
          this.onFrame(this.count);
        }
      }, 100);
    }
  }

  stop() {
    this.active = false;
    if (this.handle && typeof this.video.cancelVideoFrameCallback === 'function') this.video.cancelVideoFrameCallback(this.handle);
    this.handle = 0;
    if (this.interval) clearInterval(this.interval);
    this.interval = 0;
  }
}

// One viewer's connection to the host, across reconnections. getPrefs
// resolves the display's preferences (the picture's frame rate among them).
// Events:
// "state" {state, message}, "auth" {error}, "reverse" {error},
// "host-message" {message}, "session" {sessionId}, "frame", "moved".
export class ViewerSession extends EventTarget {
  constructor({ video, getStatus, getPrefs, api = defaultApi, storage = null, isHidden = () => false, tabId = String(Math.random()).slice(2) }) {
    super();
    this.video = video;
    this.getStatus = getStatus;
    this.getPrefs = getPrefs;
    this.api = api;
    this.isHidden = isHidden;
    this.tabId = tabId;
    this.cache = new CapabilityCache(storage, typeof navigator !== 'undefined' ? navigator.userAgent : '');
    this.generation = 0;
    this.pc = null;
    this.input = null;
    this.mouse = null;
    this.sessionId = '';
    this.features = {};
    this.displayId = '';
    this.ended = false;
    this.iceConfig = null;
    this.audioNegotiated = false;
    this.frames = new FrameMonitor(video, (n) => this.onFrame(n));
    this.reconnector = new Reconnector({
      attempt: () => this.connect(),
      giveUp: () => this.lost(),
      isHidden,
    });
    this.watchdog = new FirstFrameWatchdog({
      framesDecoded: () => this.framesDecoded(),
      requestKeyframe: () => this.sendText('request-keyframe'),
      recover: () => this.connect(),
      giveUp: () => this.lost(),
    });
    this.claims = typeof BroadcastChannel === 'function' ? new BroadcastChannel(SESSION_CHANNEL) : null;
    if (this.claims) this.claims.onmessage = (e) => this.onClaim(e.data);
  }

  emit(type, detail = {}) {
    this.dispatchEvent(new CustomEvent(type, { detail }));
  }

  state(state, message = '', code = '') {
    this.currentState = state;
    this.emit('state', { state, message, code });
  }

  get connected() {
    return !!this.pc && this.pc.connectionState === 'connected';
  }

  // Another tab claims the display this one watches: this tab lets go. A
  // tab waiting for its next retry watches it too; its retry would take the
  // display back from the newer tab.
  onClaim(data) {
    if (!data || data.type !== 'claim' || data.tab === this.tabId) return;
    if (data.display !== this.displayId || !(this.pc || this.reconnector.scheduled)) return;
    this.end();
    this.emit('moved');
  }

  async loadIce() {
    if (this.iceConfig) return this.iceConfig;
    try {
      const config = await this.api('/api/ice');
      this.iceConfig = {
        iceServers: Array.isArray(config.iceServers) ? config.iceServers : [],
        policy: config.iceTransportPolicy === 'relay' ? 'relay' : 'all',
      };
    } catch {
      this.iceConfig = { iceServers: [], policy: 'all' };
    }
    return this.iceConfig;
  }

  // Ends the current connection (and its host session) without retrying.
  closeCurrent({ keepalive = false } = {}) {
    this.frames.stop();
    this.watchdog.stop();
    if (this.disconnectTimer) clearTimeout(this.disconnectTimer);
    this.disconnectTimer = 0;
    if (this.pc) {
      const pc = this.pc;
      this.pc = null;
      for (const ch of [this.input, this.mouse]) if (ch) ch.onmessage = ch.onopen = ch.onclose = null;
      pc.onconnectionstatechange = pc.ontrack = null;
      try {
        pc.close();
      } catch {
        // already closed
      }
    }
    this.input = this.mouse = null;
    if (this.sessionId) {
      const id = this.sessionId;
      this.sessionId = '';
      this.api(`/api/sessions/${encodeURIComponent(id)}`, 'DELETE', undefined, { keepalive }).catch(() => {});
    }
  }

  // Stops for good: no retry until connect() is called again.
  end({ keepalive = false } = {}) {
    this.generation++;
    this.reconnector.reset();
    this.closeCurrent({ keepalive });
  }

  lost() {
    this.end();
    this.state('lost', '', 'lost');
  }

  async connect({ switchDirection = false } = {}) {
    this.closeCurrent();
    this.ended = false;
    const generation = ++this.generation;
    if (this.claims) this.claims.postMessage({ type: 'claim', display: this.displayId, tab: this.tabId });
    this.state(this.reconnector.firstFailureAt === null ? 'connecting' : 'reconnecting');
    try {
      await this.negotiate(generation, switchDirection);
    } catch (e) {
      if (generation !== this.generation) return;
      this.connectFailed(e);
    }
  }

  // One connection attempt, in steps; each await may find a newer attempt
  // started, and then this one stops.
  async negotiate(generation, switchDirection) {
    const [ice, prefs] = await Promise.all([this.loadIce(), this.getPrefs()]);
    const status = this.getStatus() || {};
    if (generation !== this.generation) return;
    const { pc, video } = this.createPeer(ice, prefs);
    const plan = await this.planCodecs(pc, video, status, prefs);
    if (!plan || generation !== this.generation) return;
    if (ice.iceServers.length > 0) await waitForGathering(pc, GATHER_TIMEOUT_MS);
    if (generation !== this.generation) return;
    const sdp = pc.localDescription.sdp;
    this.offerLacksCodec = !offerHasHostCodec(sdp);
    const answer = await this.api('/api/offer', 'POST', this.offerBody(sdp, prefs, plan, switchDirection));
    if (generation !== this.generation) {
      if (answer && answer.sessionID) this.api(`/api/sessions/${encodeURIComponent(answer.sessionID)}`, 'DELETE').catch(() => {});
      return;
    }
    this.sessionId = String(answer.sessionID || '');
    this.features = answer.features && typeof answer.features === 'object' ? answer.features : {};
    this.codecUsed = plan.codec;
    await pc.setRemoteDescription({ type: 'answer', sdp: String(answer.sdp || '') });
    this.emit('session', { sessionId: this.sessionId });
  }

  // The peer connection with its data channels made before the offer and
  // its receive-only transceivers.
  createPeer(ice, prefs) {
    const config = { iceServers: ice.iceServers };
    if (ice.policy === 'relay' && ice.iceServers.length > 0) config.iceTransportPolicy = 'relay';
    const pc = new RTCPeerConnection(config);
    this.pc = pc;
    this.wasConnected = false;
    this.stream = null;
    this.input = pc.createDataChannel('input', { ordered: true });
    this.mouse = pc.createDataChannel('mouse', { ordered: false, maxRetransmits: 0 });
    for (const ch of [this.input, this.mouse]) ch.binaryType = 'arraybuffer';
    this.input.onmessage = (e) => this.onChannelMessage(e.data);
    this.input.onopen = () => this.emit('channel-open');
    const video = pc.addTransceiver('video', { direction: 'recvonly' });
    this.audioNegotiated = !!prefs.audio;
    if (prefs.audio) pc.addTransceiver('audio', { direction: 'recvonly' });
    pc.ontrack = (e) => this.onTrack(e);
    pc.onconnectionstatechange = () => this.onConnectionState(pc);
    return { pc, video };
  }

  // Codec order and levels for the display's size and frame rate, then the
  // local description: {codec, autoHevc, hevcLevel}, or null when the page
  // moved on meanwhile.
  async planCodecs(pc, video, status, prefs) {
    const generation = this.generation;
    const receiverCodecs = typeof RTCRtpReceiver !== 'undefined' && RTCRtpReceiver.getCapabilities ? RTCRtpReceiver.getCapabilities('video')?.codecs || [] : [];
    const display = (status.displays || []).find((d) => d.id === this.displayId) || {};
    const size = {
      width: display.pixelWidth || display.width || 1920,
      height: display.pixelHeight || display.height || 1080,
      fps: prefs.fps,
      mediaCapabilities: typeof navigator !== 'undefined' ? navigator.mediaCapabilities : null,
      cache: this.cache,
    };
    const codecPref = prefs.codec || 'auto';
    const hevc = await planHevc({ ...size, codecPref, hostCodecs: status.codecs || [], receiverCodecs });
    if (generation !== this.generation) return null;
    const codec = preferredCodec(codecPref, hevc.autoHevc);
    if (receiverCodecs.length && typeof video.setCodecPreferences === 'function') {
      try {
        video.setCodecPreferences(orderVideoCodecs(receiverCodecs, codec, hevc.autoHevc));
      } catch {
        // The browser's own order stays.
      }
    }
    const offer = await pc.createOffer();
    const h264 = await planH264Levels({ ...size, sdp: offer.sdp });
    if (generation !== this.generation) return null;
    await setLocalOffer(pc, offerVariants(offer.sdp, h264, hevc.hevcLevel));
    return { codec, ...hevc };
  }

  offerBody(sdp, prefs, plan, switchDirection) {
    const screenSize =
      typeof screen !== 'undefined'
        ? maxStreamSize({ touch: !!prefs.touchViewer, screenWidth: screen.width, screenHeight: screen.height, devicePixelRatio: globalThis.devicePixelRatio || 1 })
        : null;
    return buildOfferBody({
      sdp,
      displayId: this.displayId,
      fps: prefs.fps,
      prefs,
      audio: prefs.audio,
      autoHevc: plan.autoHevc,
      hevcLevel: plan.hevcLevel,
      switchDirection,
      maxSize: screenSize,
    });
  }

  connectFailed(error) {
    this.closeCurrent();
    if (error instanceof ApiError && error.needsAuth) {
      this.reconnector.failed('auth');
      this.state('auth');
      this.emit('auth', { error });
      return;
    }
    if (error instanceof ApiError && error.code === 'reverse-control') {
      this.reconnector.failed('client');
      this.emit('reverse', { error });
      return;
    }
    if (error instanceof ApiError && error.isClientError) {
      this.reconnector.failed('client');
      // An offer the host cannot use: this browser lacks the PC's codecs.
      const unusable = this.offerLacksCodec || /^Invalid SDP offer/.test(error.message);
      this.state('error', error.message, unusable ? 'no-decoder' : error.code);
      return;
    }
    this.retry();
  }

  retry() {
    this.closeCurrent();
    this.reconnector.failed('network');
    if (this.reconnector.scheduled) this.state('reconnecting');
  }

  onConnectionState(pc) {
    if (pc !== this.pc) return;
    const s = pc.connectionState;
    if (s === 'connected') {
      if (this.disconnectTimer) clearTimeout(this.disconnectTimer);
      this.disconnectTimer = 0;
      if (!this.wasConnected) {
        this.wasConnected = true;
        this.reconnector.connected();
        this.watchdog.connected();
        this.frames.start();
        this.state('connected');
      }
    } else if (s === 'disconnected') {
      if (!this.disconnectTimer) {
        this.disconnectTimer = setTimeout(() => {
          this.disconnectTimer = 0;
          if (this.pc === pc && pc.connectionState !== 'connected') this.retry();
        }, DISCONNECT_GRACE_MS);
      }
    } else if (s === 'failed') {
      this.retry();
    }
  }

  // The host sends the picture and the sound as two streams of their own;
  // the element plays one stream of ours that holds this connection's
  // tracks, so the sound added later does not take the picture's place.
  onTrack(event) {
    if (!this.stream) this.stream = new MediaStream();
    const stream = this.stream;
    if (!stream.getTracks().includes(event.track)) stream.addTrack(event.track);
    if (this.video.srcObject !== stream) this.video.srcObject = stream;
    const play = this.video.play();
    if (play && play.catch) {
      play.catch(() => {
        // Sound needs a gesture first; the picture plays muted.
        if (!this.video.muted) {
          this.video.muted = true;
          this.emit('audio-blocked');
          this.video.play().catch(() => {});
        }
      });
    }
  }

  onFrame(count) {
    this.lastFrameCount = count;
    if (count === 1) {
      this.watchdog.frame();
      this.sendText('video-ready');
      this.state('playing');
    }
    this.emit('frame', { count });
  }

  async framesDecoded() {
    if (!this.pc) return 0;
    const stats = await this.pc.getStats();
    let decoded = 0;
    stats.forEach((s) => {
      if (s.type === 'inbound-rtp' && (s.kind === 'video' || s.mediaType === 'video')) decoded += s.framesDecoded || 0;
    });
    return decoded;
  }

  onChannelMessage(data) {
    const message = parseHostMessage(data);
    if (!message) return;
    if (message.type === 'direction-switched') {
      this.end();
      this.state('ended', '', 'switched');
    }
    this.emit('host-message', { message });
  }

  // Sends a text on the reliable channel; false when it is not open.
  sendText(text) {
    const ch = this.input;
    if (!ch || ch.readyState !== 'open') return false;
    try {
      ch.send(text);
      return true;
    } catch {
      return false;
    }
  }

  // Input goes on "input", or on "mouse" for unreliable pointer moves.
  sendInput(data, reliable = true) {
    const ch = reliable ? this.input : this.mouse;
    if (!ch || ch.readyState !== 'open') return false;
    try {
      ch.send(data);
      return true;
    } catch {
      return false;
    }
  }

  // The page came back into view.
  visible() {
    if (this.connected && this.lastFrameCount) {
      this.watchdog.checkAfterVisible(() => this.frames.count);
    } else {
      this.reconnector.visible();
    }
  }

  sessionPath(suffix = '') {
    return `/api/sessions/${encodeURIComponent(this.sessionId)}${suffix}`;
  }

  // Switches to another display within this session; a session the host
  // no longer knows reconnects on the new display.
  async switchDisplay(displayId, settings = {}) {
    if (!this.sessionId) {
      this.displayId = displayId;
      return this.connect();
    }
    try {
      await this.api(this.sessionPath('/display'), 'POST', { displayId, ...settings });
      this.displayId = displayId;
      if (this.claims) this.claims.postMessage({ type: 'claim', display: displayId, tab: this.tabId });
      this.sendText('request-keyframe');
    } catch (e) {
      if (e instanceof ApiError && e.status === 404) {
        this.displayId = displayId;
        return this.connect();
      }
      throw e;
    }
  }

  updateStream(settings) {
    if (!this.sessionId) return Promise.resolve({});
    return this.api(this.sessionPath('/stream'), 'POST', settings);
  }

  stats() {
    return this.api(this.sessionPath('/stats'));
  }

  // Sound on or off. A session whose offer had no audio renegotiates with
  // an audio transceiver added.
  async setAudio(enabled) {
    this.video.muted = !enabled;
    if (!this.sessionId || !this.pc) return;
    if (this.audioNegotiated) {
      await this.api(this.sessionPath('/audio'), 'POST', { enabled });
      return;
    }
    if (!enabled) return;
    const pc = this.pc;
    pc.addTransceiver('audio', { direction: 'recvonly' });
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    const answer = await this.api(this.sessionPath('/audio'), 'POST', { sdp: pc.localDescription.sdp });
    if (pc !== this.pc) return;
    await pc.setRemoteDescription({ type: 'answer', sdp: String(answer.sdp || '') });
    this.audioNegotiated = true;
    const play = this.video.play();
    if (play && play.catch) play.catch(() => {});
  }
}

#include "stream/session/rtc_session.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "core/direct/direct_config.h"
#include "platform/clock/host_clock.h"
#include "rtc/sctp/rtc_sctp.h"
#include "stream/input/input_injector.h"
#include "stream/session/ice_config.h"
#include "stream/session/session_rules.h"

namespace marlune {

namespace {

// GetTickCount64: the host's monotonic milliseconds.
uint64_t NowTick() {
    return static_cast<uint64_t>(platform::host_clock::TickMs());
}

RtcSession* Self(void* user) {
    return static_cast<RtcSession*>(user);
}

// The binary input messages: pointer move, button down and up, wheel, key
// down and up.
constexpr uint8_t kFirstBinaryInput = 1;
constexpr uint8_t kLastBinaryInput = 6;

}  // namespace

RtcSession::RtcSession(const DisplayInfo& display, std::atomic<bool>* hevcAvailable, int fps,
                       int bitrate, bool showCursor,
                       std::shared_ptr<SessionEnvironment> environment)
    : env_(environment ? std::move(environment) : SystemSessionEnvironment()),
      status_(std::make_shared<StreamStatus>()),
      hevcAvailable_(hevcAvailable),
      display_(display),
      fps_(fps),
      requestedBitrate_(bitrate),
      requestedBitrateCopy_(bitrate),
      maxBitrate_(ResolutionBitrateCap(display.rect, fps)),
      createdAtTick_(NowTick()),
      targetBitrate_(std::clamp(bitrate, kMinBitrate, kStartTargetCeiling)),
      displayId_(display.id) {
    injector_ = env_->CreateInput(display.rect, kTypingCharPause, kTypingNewlinePause);
    audio_ = env_->CreateAudio();
    status_->fps.store(fps, std::memory_order_release);
    status_->showCursor.store(showCursor, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(status_->mutex);
        status_->requestedBitrate = bitrate;
    }
    injector_->SetTypingStateCallback(
        [this](const std::string& state) { SendTypeTextState(state); });

    RtcPeerConfig config{};
    config.user = this;
    config.on_connected = &RtcSession::OnConnected;
    config.on_closed = &RtcSession::OnClosed;
    config.on_keyframe_request = &RtcSession::OnKeyframeRequest;
    config.on_target_bitrate = &RtcSession::OnTargetBitrate;
    config.on_datachannel_open = &RtcSession::OnDataChannelOpen;
    config.on_datachannel_message = &RtcSession::OnDataChannelMessage;
    config.max_bitrate = static_cast<uint32_t>(std::max(kMinBitrate, bitrate));
    config.min_bitrate = kMinBitrate;
    config.mtu = kMtu;
    // Within the range the firewall opens beside the Direct port: a browser
    // that offers only mDNS candidates can reach no other port.
    const MediaPortRange media = DirectMediaPorts(LoadDirectConfig());
    config.media_port_first = media.first;
    config.media_port_count = media.count;
    peer_ = env_->CreatePeer(config);
    if (peer_) {
        // The platform's timers are already fine-grained: unlike a 1 ms
        // multimedia period there is nothing to request for the session.
        env_->Pacer().BeginStream();
    }
}

RtcSession::~RtcSession() {
    injector_->StopTyping();
    if (peer_) {
        env_->Pacer().EndStream();
    }
    audio_->Stop();
    std::unique_ptr<SessionPipeline> pipeline;
    {
        std::lock_guard<std::mutex> lock(pipelineMutex_);
        pipeline = std::move(pipeline_);
    }
    pipeline.reset();
    // Joins the I/O thread: no engine callback runs after this.
    peer_.reset();
    injector_->ReleaseAll();
}

// ---- offers ----

platform::Result<std::string> RtcSession::HandleOffer(const std::string& offer,
                                                      const std::string& localAddress, bool audio,
                                                      const std::string& codec,
                                                      const std::string& preferredCodec,
                                                      bool direct) {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    if (!peer_)
        return platform::Error{"Session is closed"};
    if (localAddress.empty())
        return platform::Error{"No local network interface IP available"};
    std::vector<std::string> addresses = {localAddress};
    const std::string second = direct ? PublicAddressForAnswer() : std::string();
    if (!second.empty() && second != localAddress) {
        addresses.push_back(second);
    }
    std::vector<char> buffer(kAnswerCapacity, '\0');
    const platform::Result<void> answered =
        offerAccepted_.load(std::memory_order_acquire)
            ? Renegotiate(offer, addresses, buffer.data())
            : AcceptFirstOffer(offer, addresses, buffer.data(), codec, preferredCodec);
    if (!answered)
        return platform::Error{answered.error()};
    const RtcPeerStats stats = peer_->Stats();
    audioAvailable_ = audio && stats.audio_enabled != 0;
    if (audio) {
        audioMuted_ = false;
    }
    UpdateAudioCapture(audioAvailable_ && !audioMuted_);
    buffer.back() = '\0';
    return std::string(buffer.data());
}

namespace {

// Whether any payload type of the offer is H.264 or H.265 (a browser
// without their decoders offers only VP8, VP9 and AV1).
bool OffersHostCodec(std::string_view offer) {
    std::string lower(offer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (size_t at = lower.find("a=rtpmap:"); at != std::string::npos;
         at = lower.find("a=rtpmap:", at + 1)) {
        const size_t end = lower.find_first_of("\r\n", at);
        const std::string_view line = std::string_view(lower).substr(at, end - at);
        if (line.find(" h264/") != std::string_view::npos ||
            line.find(" h265/") != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

platform::Result<void> RtcSession::AcceptFirstOffer(const std::string& offer,
                                                    const std::vector<std::string>& addresses,
                                                    char* answer, const std::string& codec,
                                                    const std::string& preferredCodec) {
    auto hardwareHevc = [this] {
        return hevcAvailable_ != nullptr &&
               ProbeHardwareHevc(*hevcAvailable_, [this] { return env_->DetectHardwareHevc(); });
    };
    const platform::Result<std::string> engineCodec =
        ChooseEngineCodec(codec, preferredCodec, hardwareHevc);
    if (!engineCodec)
        return platform::Error{engineCodec.error()};
    peer_->SetPreferredCodec(engineCodec.value().c_str());
    peer_->SetMaxBitrate(static_cast<uint32_t>(std::max(kMinBitrate, requestedBitrate_)));
    const int r = peer_->AcceptOffer(offer, addresses, answer, kAnswerCapacity);
    if (r != 0) {
        return platform::Error{std::string("Invalid SDP offer") +
                               (OffersHostCodec(offer)
                                    ? ""
                                    : ": the browser offered no H.264 or H.265 video, the "
                                      "only formats this PC sends") +
                               " (code " + std::to_string(r) + ")"};
    }
    remoteUfrag_ = ExtractSdpAttribute(offer, "a=ice-ufrag:");
    remotePwd_ = ExtractSdpAttribute(offer, "a=ice-pwd:");
    offerAccepted_.store(true, std::memory_order_release);
    streamReady_ = true;
    const RtcPeerStats stats = peer_->Stats();
    videoCodec_.store(stats.video_codec, std::memory_order_release);
    // The answer repeats the browser's level, the most its decoder takes;
    // the pipeline keeps the picture within it.
    const int preference = ParseProfilePreference(stats.profile_level_id);
    if (stats.video_codec == RTC_VIDEO_CODEC_H265) {
        StartStream(EncoderCodec::kHevc, preference, HevcLevelOfFmtp(stats.video_fmtp));
    } else {
        StartStream(EncoderCodec::kH264, preference,
                    H264LevelOfProfileLevelId(stats.profile_level_id));
    }
    return {};
}

platform::Result<void> RtcSession::Renegotiate(const std::string& offer,
                                               const std::vector<std::string>& addresses,
                                               char* answer) {
    const std::string ufrag = ExtractSdpAttribute(offer, "a=ice-ufrag:");
    const std::string pwd = ExtractSdpAttribute(offer, "a=ice-pwd:");
    if ((!remoteUfrag_.empty() && !ufrag.empty() && ufrag != remoteUfrag_) ||
        (!remotePwd_.empty() && !pwd.empty() && pwd != remotePwd_)) {
        return platform::Error{"ICE restart requires a new session"};
    }
    const int r = peer_->Renegotiate(offer, addresses, answer, kAnswerCapacity);
    if (r != 0)
        return platform::Error{"SDP renegotiation failed (code " + std::to_string(r) + ")"};
    return {};
}

void RtcSession::StartStream(EncoderCodec codec, int preference, int level) {
    std::lock_guard<std::mutex> lock(pipelineMutex_);
    if (pipeline_) {
        return;
    }
    PipelineRequest request;
    request.display = display_;
    request.status = status_;
    request.codec = codec;
    request.profilePreference = preference;
    request.level = level;
    request.startBitrate = std::min(MaxBitrate(), requestedBitrate_);
    request.callbacks.onEncodedFrame = [this](const EncodedFrame& frame, uint32_t ts) {
        SendEncodedFrame(frame, ts);
    };
    request.callbacks.onDisplayRectChanged = [this](const DisplayRect& rect) {
        injector_->SetDisplayRect(rect);
    };
    request.callbacks.onFatal = [this] { closed_.store(true, std::memory_order_release); };
    request.callbacks.onCursorEmbedded = [this](bool embedded) { SendCursorEmbedded(embedded); };
    request.callbacks.onCursorShape = [this](const std::string& cursor) {
        SendCursorShape(cursor);
    };
    request.callbacks.onActiveDisplay = [this](const std::string& id) { SendActiveDisplay(id); };
    pipeline_ = env_->CreatePipeline(std::move(request));
}

// ---- stream changes ----

void RtcSession::SetPipelineTarget(int bitrate) {
    std::lock_guard<std::mutex> lock(pipelineMutex_);
    if (pipeline_) {
        pipeline_->SetTargetBitrate(std::min(MaxBitrate(), bitrate));
    }
}

void RtcSession::ApplyStreamSettings(int fps, int bitrate) {
    fps_ = fps;
    requestedBitrate_ = bitrate;
    requestedBitrateCopy_.store(bitrate, std::memory_order_release);
    const int cap = std::max(kMinBitrate, bitrate);
    int target = targetBitrate_.load(std::memory_order_acquire);
    while (target > cap && !targetBitrate_.compare_exchange_weak(target, cap)) {
    }
    streamReady_ = true;
    if (peer_) {
        peer_->SetMaxBitrate(static_cast<uint32_t>(cap));
    }
    SetPipelineTarget(bitrate);
    status_->fps.store(fps, std::memory_order_release);
    std::lock_guard<std::mutex> lock(status_->mutex);
    status_->requestedBitrate = bitrate;
}

platform::Result<void> RtcSession::UpdateStream(const StreamSettings& settings) {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    if (!streamReady_)
        return platform::Error{"Stream is not ready"};
    if (settings.showCursor) {
        status_->showCursor.store(*settings.showCursor, std::memory_order_release);
    }
    const int fps = settings.fps.value_or(fps_);
    const int bitrate = settings.bitrate.value_or(requestedBitrate_);
    if (fps != fps_ || bitrate != requestedBitrate_) {
        ApplyStreamSettings(fps, bitrate);
    }
    return {};
}

bool RtcSession::SwitchDisplay(const DisplayInfo& display, const StreamSettings& settings) {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    // The pipeline is made under the session lock and taken out only by the
    // destructor, so it stays while this runs. The switch waits for the
    // pipeline thread without the pipeline lock, which the engine's bitrate
    // reports take.
    SessionPipeline* pipeline;
    {
        std::lock_guard<std::mutex> pipelineLock(pipelineMutex_);
        pipeline = pipeline_.get();
    }
    if (closed_.load(std::memory_order_acquire) || !streamReady_ || pipeline == nullptr) {
        return false;
    }
    const int oldCap = MaxBitrate();
    const int oldFps = fps_;
    const int oldBitrate = requestedBitrate_;
    const bool oldShowCursor = status_->showCursor.load(std::memory_order_acquire);
    const int newFps = settings.fps.value_or(oldFps);
    const int newBitrate = settings.bitrate.value_or(oldBitrate);
    maxBitrate_.store(ResolutionBitrateCap(display.rect, newFps), std::memory_order_release);
    const bool changed = newFps != oldFps || newBitrate != oldBitrate || MaxBitrate() != oldCap;
    if (settings.showCursor) {
        status_->showCursor.store(*settings.showCursor, std::memory_order_release);
    }
    if (changed) {
        ApplyStreamSettings(newFps, newBitrate);
    }
    if (pipeline->RequestDisplaySwitch(display)) {
        display_ = display;
        {
            std::lock_guard<std::mutex> idLock(displayIdMutex_);
            displayId_ = display.id;
        }
        injector_->SetDisplayRect(display.rect);
        return true;
    }
    maxBitrate_.store(oldCap, std::memory_order_release);
    status_->showCursor.store(oldShowCursor, std::memory_order_release);
    if (changed) {
        ApplyStreamSettings(oldFps, oldBitrate);
    }
    return false;
}

bool RtcSession::SetAudioEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    if (!peer_ || !audioAvailable_) {
        return false;
    }
    audioMuted_ = !enabled;
    UpdateAudioCapture(enabled);
    return true;
}

void RtcSession::UpdateAudioCapture(bool on) {
    if (on && !audio_->Running()) {
        audio_->Start([this](const uint8_t* packet, size_t length, uint32_t ts) {
            SendAudioPacket(packet, length, ts);
        });
    } else if (!on && audio_->Running()) {
        audio_->Stop();
    }
}

// ---- state ----

bool RtcSession::IsExpired() {
    if (closed_.load(std::memory_order_acquire)) {
        return true;
    }
    const uint64_t now = NowTick();
    if (!connected_.load(std::memory_order_acquire)) {
        return now >= createdAtTick_ && now - createdAtTick_ > kConnectTimeoutMs;
    }
    if (!peer_) {
        return true;
    }
    const RtcPeerStats stats = peer_->Stats();
    const uint64_t activity = messageCount_.load(std::memory_order_acquire) + stats.pli +
                              stats.fir + stats.nack + stats.rr_received;
    std::lock_guard<std::mutex> lock(livenessMutex_);
    return liveness_.Expired(now, stats.media_ready != 0, stats.rr_received, activity,
                             stats.frames);
}

SessionStatus RtcSession::GetStatus() {
    SessionStatus s;
    if (closed_.load(std::memory_order_acquire)) {
        s.connectionState = s.iceState = "closed";
    } else if (!peer_) {
        s.connectionState = s.iceState = "new";
    } else {
        const RtcPeerStats stats = peer_->Stats();
        if (stats.media_ready) {
            s.connectionState = s.iceState = "connected";
        } else if (stats.ice_connected) {
            s.connectionState = "connecting";
            s.iceState = "connected";
        } else if (offerAccepted_.load(std::memory_order_acquire)) {
            s.connectionState = "connecting";
            s.iceState = "checking";
        } else {
            s.connectionState = s.iceState = "new";
        }
    }
    s.connectedAtTick = connectedAtTick_.load(std::memory_order_acquire);
    s.fps = status_->fps.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(status_->mutex);
    s.encoder = status_->encoderName;
    s.capture = status_->captureMode;
    s.colorConvert = status_->colorConvert;
    s.lastError = status_->lastError;
    s.width = status_->width;
    s.height = status_->height;
    s.framesEncoded = status_->framesEncoded;
    return s;
}

std::string RtcSession::CurrentDisplayId() {
    std::lock_guard<std::mutex> lock(displayIdMutex_);
    return displayId_;
}

void RtcSession::RenewControlLease() {
    controlsLeaseTick_.store(NowTick(), std::memory_order_release);
}

// ---- texts and media out ----

bool RtcSession::SendText(std::string_view text) {
    return peer_ && textChannelOpen_.load(std::memory_order_acquire) &&
           peer_->SendData(text.data(), text.size()) == 0;
}

void RtcSession::SendDisplayConfigurationChanged() {
    SendText("display-configuration-changed");
}

void RtcSession::SendTypeTextState(const std::string& state) {
    SendText(NoticeText("type-text-state", "state", state));
}

void RtcSession::SendCursorEmbedded(bool embedded) {
    SendText(NoticeFlag("cursor-embedded", "embedded", embedded));
}

void RtcSession::SendCursorShape(const std::string& cursor) {
    SendText(NoticeText("cursor-shape", "cursor", cursor));
}

void RtcSession::SendActiveDisplay(const std::string& id) {
    SendText(NoticeText("active-display", "id", id));
}

void RtcSession::SendEncodedFrame(const EncodedFrame& frame, uint32_t rtpTimestamp) {
    if (!peer_ || frame.data == nullptr || frame.size == 0) {
        return;
    }
    RtcVideoFrame out{};
    out.codec = videoCodec_.load(std::memory_order_acquire);
    out.data = frame.data;
    out.size = static_cast<size_t>(frame.size);
    out.length_prefixed = 0;
    out.rtp_timestamp = rtpTimestamp;
    out.key_frame = frame.keyframe ? 1 : 0;
    peer_->SendVideo(out);
}

void RtcSession::SendAudioPacket(const uint8_t* packet, size_t length, uint32_t rtpTimestamp) {
    if (peer_ && packet != nullptr && length != 0) {
        peer_->SendAudio(packet, length, rtpTimestamp);
    }
}

// ---- engine callbacks ----

void RtcSession::OnConnected(void* user) {
    RtcSession* self = Self(user);
    self->connected_.store(true, std::memory_order_release);
    self->connectedAtTick_.store(NowTick(), std::memory_order_release);
    self->status_->keyframeRequested.store(true, std::memory_order_release);
}

void RtcSession::OnClosed(void* user) {
    Self(user)->closed_.store(true, std::memory_order_release);
}

void RtcSession::OnKeyframeRequest(void* user) {
    Self(user)->status_->keyframeRequested.store(true, std::memory_order_release);
}

void RtcSession::OnTargetBitrate(void* user, uint32_t estimate) {
    Self(user)->HandleTargetBitrate(estimate);
}

void RtcSession::HandleTargetBitrate(uint32_t estimate) {
    const int64_t cap =
        std::max<int64_t>(kMinBitrate, requestedBitrateCopy_.load(std::memory_order_acquire));
    const int target = static_cast<int>(std::clamp<int64_t>(estimate, kMinBitrate, cap));
    const int64_t previous = targetBitrate_.exchange(target);
    // A drop of 5 % or more slows bulk transfers; computed in 64 bits, since
    // a target of 50 Mb/s times 100 does not fit in 32.
    const int64_t reference = std::min(previous, cap);
    if (reference > 0 && int64_t{target} * 100 <= reference * 95) {
        env_->Pacer().Backoff();
    }
    // The resolution cap holds for the engine's estimate as well.
    SetPipelineTarget(target);
}

void RtcSession::OnDataChannelOpen(void* user, uint16_t, const char* label) {
    if (label != nullptr && std::string_view(label) == "mouse") {
        return;
    }
    Self(user)->textChannelOpen_.store(true, std::memory_order_release);
}

void RtcSession::OnDataChannelMessage(void* user, uint16_t, uint32_t ppid, const uint8_t* data,
                                      size_t length) {
    if (data == nullptr || length == 0) {
        return;
    }
    Self(user)->HandleMessage(ppid, data, length);
}

// Binary messages are input records; text messages are JSON input or one of
// the session's own words. The message's protocol id says which it is.
void RtcSession::HandleMessage(uint32_t ppid, const uint8_t* data, size_t length) {
    messageCount_.fetch_add(1, std::memory_order_acq_rel);
    if (ppid == RTC_SCTP_PPID_BINARY) {
        if (data[0] >= kFirstBinaryInput && data[0] <= kLastBinaryInput) {
            injector_->OnBinaryMessage(data, length);
        }
        return;
    }
    if (ppid != RTC_SCTP_PPID_TEXT) {
        return;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), length);
    if (data[0] == '{') {
        injector_->OnJsonMessage(text);
    } else if (text == "request-keyframe") {
        HandleKeyframeMessage();
    } else if (text == "controls-alive") {
        RenewControlLease();
    }
}

void RtcSession::HandleKeyframeMessage() {
    const uint64_t now = NowTick();
    uint64_t last = lastKeyframeRequestTick_.load(std::memory_order_acquire);
    while (last == 0 || (now >= last && now - last >= kKeyframeRequestIntervalMs)) {
        if (lastKeyframeRequestTick_.compare_exchange_weak(last, now == 0 ? 1 : now,
                                                           std::memory_order_acq_rel)) {
            status_->keyframeRequested.store(true, std::memory_order_release);
            return;
        }
    }
}

// ---- construction for the host ----

std::shared_ptr<RtcSession> MakeRtcSession(HevcProbe& probe, const DisplayInfo& display, int fps,
                                           int bitrate, bool showCursor) {
    return std::make_shared<RtcSession>(display, probe.flag(), fps, bitrate, showCursor);
}

}  // namespace marlune

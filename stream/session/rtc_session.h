#pragma once
// One viewer (a browser tab or the console) watching the PC: the engine's
// peer connection, the video pipeline of the chosen display, the system
// audio on request and the injector that replays the viewer's input. The
// session turns engine events into stream actions (keyframes, bitrate),
// dispatches what arrives on the data channels, sends the host's notices
// and reports its state.
//
// Owned through shared pointers (the session table and the handlers working
// on it); the last owner's release tears everything down: typing, audio,
// pipeline, peer, held input, in that order. No callback runs once the
// destructor has returned. Owners are never the session's own threads, so
// the destructor never runs on a thread it must join.
//
// Locks: the session lock (offers, audio, stream changes) before the
// pipeline lock or the display-id lock; the StreamStatus mutex innermost.
// Engine callbacks take no session lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/result.h"
#include "stream/displays/display_info.h"
#include "stream/pipeline/stream_status.h"
#include "stream/session/hevc_probe.h"
#include "stream/session/liveness_monitor.h"
#include "stream/session/session_environment.h"

namespace marlune {

// A change of the stream; an absent member keeps the current value.
struct StreamSettings {
    std::optional<int> fps;
    std::optional<int> bitrate;  // bits per second
    std::optional<bool> showCursor;
};

struct SessionStatus {
    std::string connectionState;
    std::string iceState;
    std::string encoder;
    std::string capture;
    std::string colorConvert;
    std::string lastError;
    int width = 0;
    int height = 0;
    int fps = 0;
    int framesEncoded = 0;
    uint64_t connectedAtTick = 0;
};

class RtcSession {
  public:
    // The congestion controller's floor and the lowest target ever sent.
    static constexpr int kMinBitrate = 300000;
    // The first target before the engine has an estimate.
    static constexpr int kStartTargetCeiling = 4000000;
    static constexpr size_t kAnswerCapacity = 32768;
    static constexpr uint16_t kMtu = 1200;
    static constexpr uint64_t kKeyframeRequestIntervalMs = 300;
    // A viewer that never connects is given up after this long.
    static constexpr uint64_t kConnectTimeoutMs = 40000;

    // Never fails by itself: IsReady tells whether the peer exists. A null
    // environment means the system's.
    RtcSession(const DisplayInfo& display, std::atomic<bool>* hevcAvailable, int fps, int bitrate,
               bool showCursor, std::shared_ptr<SessionEnvironment> environment = nullptr);
    ~RtcSession();
    RtcSession(const RtcSession&) = delete;
    RtcSession& operator=(const RtcSession&) = delete;

    bool IsReady() const { return peer_ != nullptr; }

    // Answers the first offer, or renegotiates on later ones: the answer's
    // text. localAddress is the host candidate; over Direct a public address
    // may join it.
    platform::Result<std::string> HandleOffer(const std::string& offer,
                                              const std::string& localAddress, bool audio,
                                              const std::string& codec,
                                              const std::string& preferredCodec, bool direct);
    platform::Result<void> UpdateStream(const StreamSettings& settings);
    bool SwitchDisplay(const DisplayInfo& display, const StreamSettings& settings);
    // False without a peer or when the last offer negotiated no audio.
    bool SetAudioEnabled(bool enabled);
    bool IsExpired();
    SessionStatus GetStatus();
    std::string CurrentDisplayId();

    // True only when the engine accepted the text on an open text channel.
    bool SendText(std::string_view text);
    void SendDisplayConfigurationChanged();

    void RenewControlLease();
    uint64_t ControlLeaseTick() const { return controlsLeaseTick_.load(std::memory_order_acquire); }

    const std::shared_ptr<StreamStatus>& status() const { return status_; }
    // The resolution cap in bits per second.
    int MaxBitrate() const { return maxBitrate_.load(std::memory_order_acquire); }
    int TargetBitrate() const { return targetBitrate_.load(std::memory_order_acquire); }

  private:
    // Engine callbacks (the peer's I/O thread).
    static void OnConnected(void* user);
    static void OnClosed(void* user);
    static void OnKeyframeRequest(void* user);
    static void OnTargetBitrate(void* user, uint32_t estimate);
    static void OnDataChannelOpen(void* user, uint16_t stream, const char* label);
    static void OnDataChannelMessage(void* user, uint16_t stream, uint32_t ppid,
                                     const uint8_t* data, size_t length);

    void HandleTargetBitrate(uint32_t estimate);
    void HandleMessage(uint32_t ppid, const uint8_t* data, size_t length);
    void HandleKeyframeMessage();

    platform::Result<void> AcceptFirstOffer(const std::string& offer,
                                            const std::vector<std::string>& addresses, char* answer,
                                            const std::string& codec,
                                            const std::string& preferredCodec);
    platform::Result<void> Renegotiate(const std::string& offer,
                                       const std::vector<std::string>& addresses, char* answer);
    void StartStream(EncoderCodec codec, int preference, int level);
    void ApplyStreamSettings(int fps, int bitrate);
    void SetPipelineTarget(int bitrate);
    void UpdateAudioCapture(bool on);

    // Notices of the pipeline and the injector.
    void SendEncodedFrame(const EncodedFrame& frame, uint32_t rtpTimestamp);
    void SendAudioPacket(const uint8_t* packet, size_t length, uint32_t rtpTimestamp);
    void SendTypeTextState(const std::string& state);
    void SendCursorEmbedded(bool embedded);
    void SendCursorShape(const std::string& cursor);
    void SendActiveDisplay(const std::string& id);

    std::shared_ptr<SessionEnvironment> env_;
    std::shared_ptr<StreamStatus> status_;
    std::atomic<bool>* hevcAvailable_;
    DisplayInfo display_;  // under the session lock
    std::unique_ptr<SessionInput> injector_;
    std::unique_ptr<SessionPeer> peer_;
    std::atomic<RtcVideoCodec> videoCodec_{RTC_VIDEO_CODEC_H264};
    std::unique_ptr<AudioLoopback> audio_;

    int fps_;
    int requestedBitrate_;
    std::atomic<int> requestedBitrateCopy_;
    std::atomic<int> maxBitrate_;
    std::atomic<bool> offerAccepted_{false};
    bool streamReady_ = false;
    std::string remoteUfrag_;
    std::string remotePwd_;
    uint64_t createdAtTick_;

    std::atomic<bool> connected_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> textChannelOpen_{false};
    std::atomic<uint64_t> connectedAtTick_{0};
    std::atomic<uint64_t> lastKeyframeRequestTick_{0};
    std::atomic<uint64_t> messageCount_{0};
    std::atomic<uint64_t> controlsLeaseTick_{0};
    std::atomic<int> targetBitrate_;
    bool audioAvailable_ = false;
    bool audioMuted_ = false;

    std::mutex sessionMutex_;
    std::mutex pipelineMutex_;
    std::unique_ptr<SessionPipeline> pipeline_;  // under the pipeline lock
    std::mutex displayIdMutex_;
    std::string displayId_;
    std::mutex livenessMutex_;
    LivenessMonitor liveness_;
};

// A session over the system environment that reads the host's HEVC probe.
std::shared_ptr<RtcSession> MakeRtcSession(HevcProbe& probe, const DisplayInfo& display, int fps,
                                           int bitrate, bool showCursor);

}  // namespace marlune

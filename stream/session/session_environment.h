#pragma once
// What a viewer session needs of the world: the engine's peer connection,
// the video pipeline, the system-audio loopback, the input injector, the
// transfer pacer and the hardware HEVC check. The system environment binds
// the real ones; tests put their own in place to drive a session from the
// outside.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/transfer_pacer.h"
#include "rtc/peer/rtc_peer.h"
#include "stream/audio/audio_loopback.h"
#include "stream/displays/display_info.h"
#include "stream/pipeline/stream_status.h"
#include "stream/pipeline/video_pipeline.h"

namespace marlune {

// One peer connection of the media engine; destroying it stops the peer's
// I/O thread, after which none of the configuration's callbacks runs again.
class SessionPeer {
  public:
    virtual ~SessionPeer() = default;
    virtual void SetPreferredCodec(const char* name) = 0;
    virtual void SetMaxBitrate(uint32_t bitsPerSecond) = 0;
    // 0, or the engine's negative code; the answer is NUL-terminated.
    virtual int AcceptOffer(const std::string& offer, const std::vector<std::string>& addresses,
                            char* answer, size_t capacity) = 0;
    virtual int Renegotiate(const std::string& offer, const std::vector<std::string>& addresses,
                            char* answer, size_t capacity) = 0;
    virtual RtcPeerStats Stats() = 0;
    virtual int SendVideo(const RtcVideoFrame& frame) = 0;
    virtual int SendAudio(const uint8_t* packet, size_t length, uint32_t rtpTimestamp) = 0;
    virtual int SendData(const void* data, size_t length) = 0;
};

// The session's video pipeline thread, as the session drives it.
class SessionPipeline {
  public:
    // Stops and joins the pipeline thread.
    virtual ~SessionPipeline() = default;
    virtual void SetTargetBitrate(int bitsPerSecond) = 0;
    // Waits at most 5 s for the pipeline to confirm.
    virtual bool RequestDisplaySwitch(const DisplayInfo& display) = 0;
};

// The viewer's input, replayed on the PC.
class SessionInput {
  public:
    using TypingStateCallback = std::function<void(const std::string& state)>;

    virtual ~SessionInput() = default;
    virtual void OnJsonMessage(std::string_view text) = 0;
    virtual void OnBinaryMessage(const uint8_t* data, size_t length) = 0;
    virtual void SetDisplayRect(const DisplayRect& rect) = 0;
    virtual void SetTypingStateCallback(TypingStateCallback callback) = 0;
    // Ends the typing worker and joins it; later text is ignored.
    virtual void StopTyping() = 0;
    // Releases every key and button still held.
    virtual void ReleaseAll() = 0;
};

struct PipelineRequest {
    DisplayInfo display;
    std::shared_ptr<StreamStatus> status;
    EncoderCodec codec = EncoderCodec::kH264;
    int profilePreference = 0;
    // The level_idc the answer agreed on (stream/encode/codec_level.h).
    int level = 0;
    int startBitrate = 0;
    PipelineCallbacks callbacks;
};

class SessionEnvironment {
  public:
    virtual ~SessionEnvironment() = default;
    // Null when the engine could not make a peer.
    virtual std::unique_ptr<SessionPeer> CreatePeer(const RtcPeerConfig& config) = 0;
    // The pipeline thread starts at once.
    virtual std::unique_ptr<SessionPipeline> CreatePipeline(PipelineRequest request) = 0;
    virtual std::unique_ptr<AudioLoopback> CreateAudio() = 0;
    virtual std::unique_ptr<SessionInput> CreateInput(const DisplayRect& rect,
                                                      std::chrono::milliseconds perCharDelay,
                                                      std::chrono::milliseconds newlineDelay) = 0;
    virtual bool DetectHardwareHevc() = 0;
    // The process-wide pacer of bulk transfers.
    virtual TransferPacer& Pacer() = 0;
};

// The engine, the real pipeline and audio, the injector and the global
// pacer.
std::shared_ptr<SessionEnvironment> SystemSessionEnvironment();

}  // namespace marlune

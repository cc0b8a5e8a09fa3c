#include <memory>
#include <string>

#include "platform/log/debug_output.h"
#include "stream/encode/encoder_selector.h"
#include "stream/input/input_injector.h"
#include "stream/session/session_environment.h"

namespace marlune {

namespace {

class EnginePeer final : public SessionPeer {
  public:
    explicit EnginePeer(RtcPeer* peer) : peer_(peer) {}
    ~EnginePeer() override { rtc_peer_destroy(peer_); }

    void SetPreferredCodec(const char* name) override { rtc_peer_set_preferred_codec(peer_, name); }
    void SetMaxBitrate(uint32_t bitsPerSecond) override {
        rtc_peer_set_max_bitrate(peer_, bitsPerSecond);
    }
    int AcceptOffer(const std::string& offer, const std::vector<std::string>& addresses,
                    char* answer, size_t capacity) override {
        std::vector<const char*> list = Pointers(addresses);
        return rtc_peer_accept_offer(peer_, offer.c_str(), list.data(), list.size(), answer,
                                     capacity);
    }
    int Renegotiate(const std::string& offer, const std::vector<std::string>& addresses,
                    char* answer, size_t capacity) override {
        std::vector<const char*> list = Pointers(addresses);
        return rtc_peer_renegotiate(peer_, offer.c_str(), list.data(), list.size(), answer,
                                    capacity);
    }
    RtcPeerStats Stats() override {
        RtcPeerStats stats{};
        rtc_peer_get_stats(peer_, &stats);
        return stats;
    }
    int SendVideo(const RtcVideoFrame& frame) override {
        return rtc_peer_send_video(peer_, &frame);
    }
    int SendAudio(const uint8_t* packet, size_t length, uint32_t rtpTimestamp) override {
        return rtc_peer_send_audio(peer_, packet, length, rtpTimestamp);
    }
    int SendData(const void* data, size_t length) override {
        return rtc_peer_send_data(peer_, data, length);
    }

  private:
    static std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
        std::vector<const char*> list;
        for (const std::string& text : texts) {
            list.push_back(text.c_str());
        }
        return list;
    }

    RtcPeer* peer_;
};

class PipelineThread final : public SessionPipeline {
  public:
    explicit PipelineThread(PipelineRequest r)
        : pipeline_(std::move(r.display), std::move(r.status), r.codec, r.profilePreference,
                    r.level, r.startBitrate, std::move(r.callbacks)) {}

    void SetTargetBitrate(int bitsPerSecond) override { pipeline_.SetTargetBitrate(bitsPerSecond); }
    bool RequestDisplaySwitch(const DisplayInfo& display) override {
        return pipeline_.RequestDisplaySwitch(display);
    }

  private:
    VideoPipeline pipeline_;
};

// The session's input goes to an injector of its own.
class InjectorInput final : public SessionInput {
  public:
    InjectorInput(const DisplayRect& rect, std::chrono::milliseconds perCharDelay,
                  std::chrono::milliseconds newlineDelay)
        : injector_(rect, perCharDelay, newlineDelay) {}
    void OnJsonMessage(std::string_view text) override { injector_.OnJsonMessage(text); }
    void OnBinaryMessage(const uint8_t* data, size_t length) override {
        injector_.OnBinaryMessage(data, length);
    }
    void SetDisplayRect(const DisplayRect& rect) override { injector_.SetDisplayRect(rect); }
    void SetTypingStateCallback(TypingStateCallback callback) override {
        injector_.SetTypingStateCallback(std::move(callback));
    }
    void StopTyping() override { injector_.StopTyping(); }
    void ReleaseAll() override { injector_.ReleaseAll(); }

  private:
    InputInjector injector_;
};

class SystemEnvironment final : public SessionEnvironment {
  public:
    std::unique_ptr<SessionPeer> CreatePeer(const RtcPeerConfig& config) override {
        RtcPeer* peer = nullptr;
        const int result = rtc_peer_open(&config, &peer);
        if (result != RTC_PEER_OK) {
            platform::WriteDebugOutput(
                "no viewer session: " + std::string(rtc_peer_result_text(result)) +
                (result == RTC_PEER_ERR_NO_MEDIA_PORT
                     ? " (UDP " + std::to_string(config.media_port_first) + " to " +
                           std::to_string(config.media_port_first + config.media_port_count - 1) +
                           ")"
                     : std::string()));
            return nullptr;
        }
        return std::make_unique<EnginePeer>(peer);
    }
    std::unique_ptr<SessionPipeline> CreatePipeline(PipelineRequest request) override {
        return std::make_unique<PipelineThread>(std::move(request));
    }
    std::unique_ptr<AudioLoopback> CreateAudio() override {
        return std::make_unique<AudioLoopback>();
    }
    std::unique_ptr<SessionInput> CreateInput(const DisplayRect& rect,
                                              std::chrono::milliseconds perCharDelay,
                                              std::chrono::milliseconds newlineDelay) override {
        return std::make_unique<InjectorInput>(rect, perCharDelay, newlineDelay);
    }
    bool DetectHardwareHevc() override { return marlune::DetectHardwareHevc(); }
    TransferPacer& Pacer() override { return TransferPacer::Global(); }
};

}  // namespace

std::shared_ptr<SessionEnvironment> SystemSessionEnvironment() {
    static std::shared_ptr<SessionEnvironment> environment = std::make_shared<SystemEnvironment>();
    return environment;
}

}  // namespace marlune

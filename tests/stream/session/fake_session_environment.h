#pragma once
// A scripted world for viewer sessions: peers whose offers, statistics and
// engine callbacks the test drives (fired like the I/O thread would, never
// after the peer is gone), pipelines and injectors that record what the
// session asks of them, an idle audio device, and a pacer on a fake clock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/http/transfer_pacer.h"
#include "rtc/sctp/rtc_sctp.h"
#include "stream/session/session_environment.h"
#include "tests/fakes/fake_loopback_device.h"

namespace marlune::test {

// What the test sees of one peer, kept after the session has let it go.
class FakePeerState {
  public:
    // The answer's text and result of AcceptOffer and Renegotiate.
    std::string answer = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\n";
    int acceptResult = 0;
    int renegotiateResult = 0;
    int sendDataResult = 0;

    void SetStats(const RtcPeerStats& stats) {
        std::lock_guard<std::mutex> lock(mutex_);
        stats_ = stats;
    }
    RtcPeerStats Stats() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stats_;
    }
    template <class F>
    void ChangeStats(F change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change(stats_);
    }

    // AcceptOffer waits until Release (or the state goes).
    void HoldOffers() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    // Waits until an offer is held (bounded).
    bool WaitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return held_; });
    }

    // The engine's callbacks, as the I/O thread would run them.
    void Connected() {
        Fire([](const RtcPeerConfig& c) { c.on_connected(c.user); });
    }
    void Closed() {
        Fire([](const RtcPeerConfig& c) { c.on_closed(c.user); });
    }
    void KeyframeRequest() {
        Fire([](const RtcPeerConfig& c) { c.on_keyframe_request(c.user); });
    }
    void Estimate(uint32_t bps) {
        Fire([bps](const RtcPeerConfig& c) { c.on_target_bitrate(c.user, bps); });
    }
    void Open(const std::string& label, uint16_t stream = 0) {
        Fire([&](const RtcPeerConfig& c) { c.on_datachannel_open(c.user, stream, label.c_str()); });
    }
    // A text message, as the browser's send(string) makes one.
    void Message(const std::string& text) { Deliver(RTC_SCTP_PPID_TEXT, text); }
    // A binary message (send(ArrayBuffer)).
    void Binary(const std::string& bytes) { Deliver(RTC_SCTP_PPID_BINARY, bytes); }
    void Deliver(uint32_t ppid, const std::string& bytes) {
        Fire([&](const RtcPeerConfig& c) {
            c.on_datachannel_message(c.user, 0, ppid,
                                     reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        });
    }

    RtcPeerConfig config() {
        std::lock_guard<std::mutex> lock(mutex_);
        return config_;
    }
    bool destroyed() {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        return destroyed_;
    }
    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    std::vector<std::string> offers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return offers_;
    }
    std::vector<std::vector<std::string>> addressLists() {
        std::lock_guard<std::mutex> lock(mutex_);
        return addressLists_;
    }
    std::vector<std::string> codecs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return codecs_;
    }
    std::vector<uint32_t> maxBitrates() {
        std::lock_guard<std::mutex> lock(mutex_);
        return maxBitrates_;
    }
    int videoFrames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return videoFrames_;
    }
    int audioPackets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return audioPackets_;
    }

  private:
    friend class FakePeer;

    template <class F>
    void Fire(F call) {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        if (!destroyed_) {
            call(config_);
        }
    }
    int Offer(const std::string& offer, const std::vector<std::string>& addresses, char* answer,
              size_t capacity, bool renegotiation) {
        std::unique_lock<std::mutex> lock(mutex_);
        offers_.push_back(offer);
        addressLists_.push_back(addresses);
        held_ = hold_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_; });
        held_ = false;
        const int r = renegotiation ? renegotiateResult : acceptResult;
        if (r == 0) {
            snprintf(answer, capacity, "%s", this->answer.c_str());
        }
        return r;
    }

    std::mutex callbackMutex_;  // held while a callback runs, as the I/O thread is
    bool destroyed_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool held_ = false;
    RtcPeerConfig config_{};
    RtcPeerStats stats_{};
    std::vector<std::string> sent_;
    std::vector<std::string> offers_;
    std::vector<std::vector<std::string>> addressLists_;
    std::vector<std::string> codecs_;
    std::vector<uint32_t> maxBitrates_;
    int videoFrames_ = 0;
    int audioPackets_ = 0;
};

class FakePeer final : public SessionPeer {
  public:
    FakePeer(std::shared_ptr<FakePeerState> state, const RtcPeerConfig& config)
        : state_(std::move(state)) {
        std::lock_guard<std::mutex> lock(state_->mutex_);
        state_->config_ = config;
    }
    ~FakePeer() override {
        {
            std::lock_guard<std::mutex> lock(state_->callbackMutex_);
            state_->destroyed_ = true;
        }
        state_->Release();
    }
    void SetPreferredCodec(const char* name) override {
        std::lock_guard<std::mutex> lock(state_->mutex_);
        state_->codecs_.push_back(name);
    }
    void SetMaxBitrate(uint32_t bps) override {
        std::lock_guard<std::mutex> lock(state_->mutex_);
        state_->maxBitrates_.push_back(bps);
    }
    int AcceptOffer(const std::string& offer, const std::vector<std::string>& addresses,
                    char* answer, size_t capacity) override {
        return state_->Offer(offer, addresses, answer, capacity, false);
    }
    int Renegotiate(const std::string& offer, const std::vector<std::string>& addresses,
                    char* answer, size_t capacity) override {
        return state_->Offer(offer, addresses, answer, capacity, true);
    }
    RtcPeerStats Stats() override { return state_->Stats(); }
    int SendVideo(const RtcVideoFrame&) override {
        std::lock_guard<std::mutex> lock(state_->mutex_);
        return ++state_->videoFrames_;
    }
    int SendAudio(const uint8_t*, size_t, uint32_t) override {
        std::lock_guard<std::mutex> lock(state_->mutex_);
        ++state_->audioPackets_;
        return 0;
    }
    int SendData(const void* data, size_t length) override {
        std::lock_guard<std::mutex> lock(state_->mutex_);
        if (state_->sendDataResult == 0) {
            state_->sent_.emplace_back(static_cast<const char*>(data), length);
        }
        return state_->sendDataResult;
    }

  private:
    std::shared_ptr<FakePeerState> state_;
};

struct FakePipelineState {
    std::mutex mutex;
    PipelineRequest request;
    std::vector<int> targets;
    std::vector<std::string> switches;
    bool switchResult = true;
    bool destroyed = false;

    std::vector<int> Targets() {
        std::lock_guard<std::mutex> lock(mutex);
        return targets;
    }
};

class FakePipeline final : public SessionPipeline {
  public:
    explicit FakePipeline(std::shared_ptr<FakePipelineState> state) : state_(std::move(state)) {}
    ~FakePipeline() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->destroyed = true;
    }
    void SetTargetBitrate(int bps) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->targets.push_back(bps);
    }
    bool RequestDisplaySwitch(const DisplayInfo& display) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->switches.push_back(display.id);
        return state_->switchResult;
    }

  private:
    std::shared_ptr<FakePipelineState> state_;
};

struct FakeInputState {
    std::mutex mutex;
    std::vector<std::string> json;
    std::vector<std::string> binary;
    std::vector<DisplayRect> rects;
    SessionInput::TypingStateCallback typing;
    bool stopped = false;
    bool released = false;
    bool releasedAfterStop = false;
};

class FakeInput final : public SessionInput {
  public:
    explicit FakeInput(std::shared_ptr<FakeInputState> state) : state_(std::move(state)) {}
    void OnJsonMessage(std::string_view text) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->json.emplace_back(text);
    }
    void OnBinaryMessage(const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->binary.emplace_back(reinterpret_cast<const char*>(data), length);
    }
    void SetDisplayRect(const DisplayRect& rect) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->rects.push_back(rect);
    }
    void SetTypingStateCallback(TypingStateCallback callback) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->typing = std::move(callback);
    }
    void StopTyping() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopped = true;
    }
    void ReleaseAll() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->released = true;
        state_->releasedAfterStop = state_->stopped;
    }

  private:
    std::shared_ptr<FakeInputState> state_;
};

class FakePacerClock : public PacerClock {
  public:
    uint64_t NowNanos() override { return now; }
    void SleepNanos(uint64_t nanos) override { now += nanos; }
    uint64_t now = 1000000000;
};

class FakeSessionEnvironment final : public SessionEnvironment {
  public:
    std::mutex mutex;  // guards the lists and switches below
    bool peerCreationFails = false;
    bool hardwareHevc = false;
    int hevcDetections = 0;
    std::vector<std::shared_ptr<FakePeerState>> peers;
    std::vector<std::shared_ptr<FakePipelineState>> pipelines;
    std::vector<std::shared_ptr<FakeInputState>> inputs;
    // Set up each new peer before the session sees it.
    std::function<void(FakePeerState&)> preparePeer;

    FakePacerClock pacerClock;
    TransferPacer pacer{&pacerClock};

    std::shared_ptr<FakePeerState> peer(size_t i = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        return i < peers.size() ? peers[i] : nullptr;
    }
    std::shared_ptr<FakePipelineState> pipeline(size_t i = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        return i < pipelines.size() ? pipelines[i] : nullptr;
    }
    std::shared_ptr<FakeInputState> input(size_t i = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        return i < inputs.size() ? inputs[i] : nullptr;
    }

    std::unique_ptr<SessionPeer> CreatePeer(const RtcPeerConfig& config) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (peerCreationFails) {
            return nullptr;
        }
        auto state = std::make_shared<FakePeerState>();
        if (preparePeer) {
            preparePeer(*state);
        }
        peers.push_back(state);
        return std::make_unique<FakePeer>(state, config);
    }
    std::unique_ptr<SessionPipeline> CreatePipeline(PipelineRequest request) override {
        auto state = std::make_shared<FakePipelineState>();
        state->request = std::move(request);
        std::lock_guard<std::mutex> lock(mutex);
        pipelines.push_back(state);
        return std::make_unique<FakePipeline>(state);
    }
    std::unique_ptr<AudioLoopback> CreateAudio() override {
        AudioLoopback::Options options;
        options.device = std::make_unique<platform::FakeLoopbackDevice>();
        options.log = [](const std::string&) {};
        return std::make_unique<AudioLoopback>(std::move(options));
    }
    std::unique_ptr<SessionInput> CreateInput(const DisplayRect& rect, std::chrono::milliseconds,
                                              std::chrono::milliseconds) override {
        auto state = std::make_shared<FakeInputState>();
        state->rects.push_back(rect);
        std::lock_guard<std::mutex> lock(mutex);
        inputs.push_back(state);
        return std::make_unique<FakeInput>(state);
    }
    bool DetectHardwareHevc() override {
        std::lock_guard<std::mutex> lock(mutex);
        hevcDetections++;
        return hardwareHevc;
    }
    TransferPacer& Pacer() override { return pacer; }
};

}  // namespace marlune::test

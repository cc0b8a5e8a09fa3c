#pragma once

// A scripted loopback device for tests: each Open takes the next outcome
// (a failing step, a stream of packets, or a wait for an audio system that
// never answers); a stream replays its packets and then either stays idle or
// fails.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/audio/loopback_device.h"

namespace marlune::platform {

struct FakePacket {
    std::vector<int16_t> samples;  // interleaved; empty with silent set
    uint32_t frames = 0;
    bool silent = false;
};

struct FakeOpen {
    bool fail = false;
    LoopbackStep step = LoopbackStep::kDefaultSpeaker;
    uint32_t code = kAudioNotFound;
    std::vector<FakePacket> packets;
    bool fail_after_packets = false;  // the read fails once the packets are used up
    bool hang = false;                // Open waits until a stop is requested
};

class FakeLoopbackDevice final : public LoopbackDevice {
  public:
    // What Open does when the script is used up.
    explicit FakeLoopbackDevice(FakeOpen otherwise = {}) : otherwise_(std::move(otherwise)) {}

    void Push(FakeOpen open) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_.push_back(std::move(open));
    }
    int opens() const { return opens_.load(); }
    int opens_cancelled() const { return cancelled_.load(); }
    int streams_stopped() const { return stopped_.load(); }
    // Waits until an Open is hanging, up to the time-out; false if none is.
    bool WaitHanging(std::chrono::seconds timeout);

    std::unique_ptr<LoopbackStream> Open(LoopbackStep* failed, uint32_t* code,
                                         std::stop_token stop) override;

  private:
    class Stream;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool hanging_ = false;
    std::deque<FakeOpen> script_;
    FakeOpen otherwise_;
    std::atomic<int> opens_{0};
    std::atomic<int> cancelled_{0};
    std::atomic<int> stopped_{0};
};

}  // namespace marlune::platform

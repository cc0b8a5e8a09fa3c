#pragma once

// Slows bulk transfers while viewer sessions stream the screen. Sessions
// report start, end and congestion; bulk senders call Pace before each chunk.
// Pacing starts with the first congestion signal, halves on further signals
// and grows back by half per quiet second until it switches itself off.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace marlune {

class PacerClock {
  public:
    virtual ~PacerClock() = default;
    virtual uint64_t NowNanos() = 0;
    virtual void SleepNanos(uint64_t nanos) = 0;
};

class TransferPacer {
  public:
    static constexpr uint64_t kStartRate = 2097152;
    static constexpr uint64_t kMinimumRate = 524288;
    static constexpr uint64_t kSwitchOffRate = 33554431;

    // A null clock means the monotonic clock and real sleeps.
    explicit TransferPacer(PacerClock* clock = nullptr);
    TransferPacer(const TransferPacer&) = delete;
    TransferPacer& operator=(const TransferPacer&) = delete;

    // The process-wide pacer.
    static TransferPacer& Global();

    void BeginStream();
    void EndStream();
    void Backoff();

    // Returns when a chunk of n bytes may be sent, or early once cancel is set.
    void Pace(uint64_t n, const std::atomic<bool>* cancel);

    // Allowed bytes per second; 0 when pacing is off.
    uint64_t Rate() const { return rate_.load(std::memory_order_relaxed); }

  private:
    // The time the chunk may start, or 0 when it need not wait.
    uint64_t NextSendTime(uint64_t n);

    PacerClock& clock_;
    std::mutex mutex_;
    std::atomic<uint64_t> rate_{0};
    int64_t activeStreams_ = 0;
    uint64_t lastSignal_ = 0;
    uint64_t lastChange_ = 0;
    uint64_t nextSend_ = 0;
};

}  // namespace marlune

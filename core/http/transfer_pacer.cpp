#include "core/http/transfer_pacer.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace marlune {

namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;
constexpr uint64_t kHalvingInterval = 500 * kMs;
constexpr uint64_t kQuietBeforeGrowth = 2 * kSecond;
constexpr uint64_t kBurstCredit = 20 * kMs;
constexpr uint64_t kCancellableStep = 50 * kMs;
constexpr uint64_t kPlainStep = 250 * kMs;
constexpr uint64_t kOversizedChunk = 18446744074ULL;  // n * 10^9 would overflow
constexpr uint64_t kOversizedCost = 250 * kMs;

class MonotonicClock : public PacerClock {
  public:
    uint64_t NowNanos() override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    void SleepNanos(uint64_t nanos) override {
        std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
    }
};

PacerClock& SystemClock() {
    static MonotonicClock clock;
    return clock;
}

}  // namespace

TransferPacer::TransferPacer(PacerClock* clock) : clock_(clock ? *clock : SystemClock()) {}

TransferPacer& TransferPacer::Global() {
    // Never destroyed: senders on detached work may still pace during exit.
    static TransferPacer* pacer = new TransferPacer();
    return *pacer;
}

void TransferPacer::BeginStream() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++activeStreams_;
}

void TransferPacer::EndStream() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (activeStreams_ > 0) {
        --activeStreams_;
    }
    if (activeStreams_ == 0) {
        rate_.store(0);
        nextSend_ = 0;
    }
}

void TransferPacer::Backoff() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (activeStreams_ <= 0) {
        return;
    }
    uint64_t now = clock_.NowNanos();
    lastSignal_ = now;
    uint64_t rate = rate_.load();
    if (rate == 0) {
        rate_.store(kStartRate);
        lastChange_ = now;
    } else if (now >= lastChange_ && now - lastChange_ >= kHalvingInterval) {
        rate_.store(std::max(kMinimumRate, rate / 2));
        lastChange_ = now;
    }
}

uint64_t TransferPacer::NextSendTime(uint64_t n) {
    if (n == 0 || rate_.load(std::memory_order_relaxed) == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t now = clock_.NowNanos();
    uint64_t rate = rate_.load();
    if (rate == 0) {
        return 0;
    }
    if (now >= lastSignal_ + kQuietBeforeGrowth) {
        uint64_t start = std::max(lastChange_, lastSignal_ + kSecond);
        if (now >= start) {
            uint64_t count = (now - start) / kSecond;
            for (uint64_t i = 0; i < count; ++i) {
                rate += rate / 2;
                if (rate > kSwitchOffRate) {
                    rate_.store(0);
                    nextSend_ = 0;
                    return 0;
                }
            }
            if (count > 0) {
                rate_.store(rate);
                lastChange_ = start + count * kSecond;
            }
        }
    }
    uint64_t cost = n >= kOversizedChunk ? kOversizedCost : n * kSecond / rate;
    uint64_t slotStart = std::max(now > kBurstCredit ? now - kBurstCredit : 0, nextSend_);
    nextSend_ = slotStart + cost;
    return nextSend_ > now ? nextSend_ : 0;
}

void TransferPacer::Pace(uint64_t n, const std::atomic<bool>* cancel) {
    uint64_t until = NextSendTime(n);
    if (until == 0) {
        return;
    }
    uint64_t step = cancel ? kCancellableStep : kPlainStep;
    for (;;) {
        if (cancel && cancel->load()) {
            return;
        }
        uint64_t now = clock_.NowNanos();
        if (now >= until || rate_.load() == 0) {
            return;
        }
        uint64_t nap = std::min(step, until - now);
        if (nap < kMs) {
            return;
        }
        clock_.SleepNanos(nap);
    }
}

}  // namespace marlune

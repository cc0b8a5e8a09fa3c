#include "displays/vdd_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock/host_clock.h"

namespace marlune {

namespace {

class SteadyClock : public VddClock {
  public:
    uint64_t NowMs() override { return static_cast<uint64_t>(platform::host_clock::MonotonicMs()); }
    void SleepMs(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

SteadyClock g_steady;
std::atomic<VddClock*> g_clock{nullptr};

}  // namespace

VddClock& CurrentVddClock() {
    VddClock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : g_steady;
}

void SetVddClockForTesting(VddClock* clock) {
    g_clock.store(clock, std::memory_order_release);
}

}  // namespace marlune

#pragma once
// The clock the virtual display code waits on. Tests put in one whose sleeps
// only move time on (and may let the "driver" act meanwhile), so that the
// waits of many seconds run in no time.

#include <cstdint>

namespace marlune {

class VddClock {
  public:
    virtual ~VddClock() = default;
    // Monotonic milliseconds.
    virtual uint64_t NowMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
};

// The clock in use: the monotonic clock and real sleeps unless a test set one.
VddClock& CurrentVddClock();
// Null restores the real clock.
void SetVddClockForTesting(VddClock* clock);

}  // namespace marlune

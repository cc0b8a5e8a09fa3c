#pragma once

// RTP timestamps (48 kHz) of captured audio frames: +960 per frame while
// capture is continuous, the clock after a gap, never backwards on jitter.

#include <cstdint>

namespace marlune {

class AudioTimestamps {
  public:
    static constexpr uint32_t kFrameSamples = 960;
    static constexpr int32_t kMaxLead = 9600;  // 200 ms

    // The clock in 48 kHz samples: counter ticks at frequency per second,
    // truncated to 32 bits. A frequency below 1 counts as 10 MHz.
    static uint32_t ClockSamples(int64_t counter, int64_t frequency);

    // Timestamp of the next frame, taken at counter.
    uint32_t Next(int64_t counter, int64_t frequency);

  private:
    bool started_ = false;
    uint32_t last_ = 0;
};

}  // namespace marlune

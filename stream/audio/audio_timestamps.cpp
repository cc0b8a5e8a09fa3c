#include "stream/audio/audio_timestamps.h"

namespace marlune {

uint32_t AudioTimestamps::ClockSamples(int64_t counter, int64_t frequency) {
    if (frequency < 1) {
        frequency = 10000000;
    }
    // Split so the product cannot overflow for any realistic uptime.
    uint64_t whole = static_cast<uint64_t>(counter / frequency) * 48000u;
    uint64_t part =
        static_cast<uint64_t>(counter % frequency) * 48000u / static_cast<uint64_t>(frequency);
    return static_cast<uint32_t>(whole + part);
}

uint32_t AudioTimestamps::Next(int64_t counter, int64_t frequency) {
    uint32_t clock = ClockSamples(counter, frequency);
    if (!started_) {
        started_ = true;
        last_ = clock;
        return clock;
    }
    uint32_t expected = last_ + kFrameSamples;
    int32_t lead = static_cast<int32_t>(clock - expected);
    last_ = lead > kMaxLead ? clock : expected;
    return last_;
}

}  // namespace marlune

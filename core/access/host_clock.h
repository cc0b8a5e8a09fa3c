#pragma once
// The host's clocks: wall-clock time for session and ticket expiry, and a
// monotonic millisecond count (what the login limiters and the relay clock
// measure intervals with). Tests replace both.

#include <cstdint>
#include <functional>

namespace marlune {

namespace host_clock {

// Milliseconds and seconds since 1970-01-01 UTC.
int64_t UnixMs();
int64_t UnixSeconds();
// Monotonic milliseconds.
int64_t TickMs();

// Null restores the system clocks.
void SetForTesting(std::function<int64_t()> unixMs, std::function<int64_t()> tickMs);

}  // namespace host_clock

}  // namespace marlune

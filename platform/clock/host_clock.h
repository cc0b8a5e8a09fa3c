#pragma once
// The host's clocks: wall-clock time for session and ticket expiry; a
// monotonic tick in milliseconds (GetTickCount64 of the design: the login
// limiters, the relay clock, session time-outs) with a microsecond reading
// beside it (the performance counter), both of which tests may replace; and
// the system's own monotonic clock, which tests never replace.

#include <cstdint>
#include <functional>

namespace marlune::platform::host_clock {

// Milliseconds and seconds since 1970-01-01 UTC.
int64_t UnixMs();
int64_t UnixSeconds();

// Monotonic milliseconds and microseconds. While a test replaces the tick,
// the microseconds follow it (its milliseconds times 1000).
int64_t TickMs();
int64_t TickUs();

// CLOCK_MONOTONIC itself, for the waits on the system (sockets, children, X
// events, poll loops) that must keep to real time while a test moves the
// host's tick.
int64_t MonotonicMs();
int64_t MonotonicUs();

// Null restores the system clocks.
void SetForTesting(std::function<int64_t()> unixMs, std::function<int64_t()> tickMs);

}  // namespace marlune::platform::host_clock

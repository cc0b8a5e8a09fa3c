/*
 * Reads the system's clocks through clock_gettime and lets a test put its own functions in place
 * of the wall clock and the tick. The Unix and tick readings ask for a replacement first and fall
 * back to the system; the Monotonic ones go straight to it. One flag covers both replacements, so
 * while only one is set, the other clock takes the lock, finds no function and falls back.
 */
#include "platform/clock/host_clock.h"

#include <time.h>

#include <atomic>
#include <mutex>

namespace marlune::platform::host_clock {

namespace {
std::mutex g_mutex;
std::function<int64_t()> g_unixMs;
std::function<int64_t()> g_tickMs;
// Set while a test replaces either clock, so that the host's own readings
// take no lock.
std::atomic<bool> g_replaced{false};

int64_t ReadUs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t ReadMs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The replacement's reading, when a test set one.
bool Replaced(const std::function<int64_t()>& clock, int64_t& out) {
    if (!g_replaced.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!clock) {
        return false;
    }
    // Runs under g_mutex, which is not recursive: a replacement that calls UnixMs, TickMs or
    // SetForTesting would deadlock.
    out = clock();
    return true;
}
}  // namespace

int64_t UnixMs() {
    int64_t ms = 0;
    return Replaced(g_unixMs, ms) ? ms : ReadMs(CLOCK_REALTIME);
}

int64_t UnixSeconds() {
    const int64_t ms = UnixMs();
    // Rounds down before 1970 as well: -1 ms gives -1 and -1001 ms gives -2, where plain division
    // gives 0 and -1.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

int64_t TickMs() {
    int64_t ms = 0;
    return Replaced(g_tickMs, ms) ? ms : ReadMs(CLOCK_MONOTONIC);
}

int64_t TickUs() {
    int64_t ms = 0;
    return Replaced(g_tickMs, ms) ? ms * 1000 : ReadUs(CLOCK_MONOTONIC);
}

int64_t MonotonicMs() {
    return ReadMs(CLOCK_MONOTONIC);
}

int64_t MonotonicUs() {
    return ReadUs(CLOCK_MONOTONIC);
}

void SetForTesting(std::function<int64_t()> unixMs, std::function<int64_t()> tickMs) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_replaced.store(unixMs || tickMs, std::memory_order_release);
    g_unixMs = std::move(unixMs);
    g_tickMs = std::move(tickMs);
}

}  // namespace marlune::platform::host_clock

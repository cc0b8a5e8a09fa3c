#include "core/access/host_clock.h"

#include <time.h>

#include <mutex>

namespace marlune {

namespace host_clock {

namespace {
std::mutex g_mutex;
std::function<int64_t()> g_unixMs;
std::function<int64_t()> g_tickMs;

int64_t Read(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

int64_t UnixMs() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_unixMs) {
            return g_unixMs();
        }
    }
    return Read(CLOCK_REALTIME);
}

int64_t UnixSeconds() {
    const int64_t ms = UnixMs();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

int64_t TickMs() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_tickMs) {
            return g_tickMs();
        }
    }
    return Read(CLOCK_MONOTONIC);
}

void SetForTesting(std::function<int64_t()> unixMs, std::function<int64_t()> tickMs) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_unixMs = std::move(unixMs);
    g_tickMs = std::move(tickMs);
}

}  // namespace host_clock

}  // namespace marlune

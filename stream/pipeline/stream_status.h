#pragma once
// The per-session stream record shared by the session, its pipeline thread and
// the status routes. Members other than the atomics are read and written under
// the mutex, which is innermost and held only for short copies.

#include <atomic>
#include <mutex>
#include <string>

namespace marlune {

struct StreamStatus {
    std::mutex mutex;
    std::string encoderName;
    std::string captureMode;
    std::string colorConvert;
    std::string lastError;
    int framesEncoded = 0;
    int encoderBitrate = 0;
    int requestedBitrate = 0;
    int width = 0;
    int height = 0;
    double totalEncodeSeconds = 0;
    std::atomic<int> fps{60};
    std::atomic<bool> showCursor{true};
    std::atomic<bool> keyframeRequested{false};
};

}  // namespace marlune

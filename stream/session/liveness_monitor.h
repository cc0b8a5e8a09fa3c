#pragma once
// Tells a viewer that has gone away from one that is only quiet: once the
// viewer has sent receiver reports, frames that keep going out for 8 s
// without any report, message, PLI, FIR or NACK in return mean it is gone.

#include <cstdint>

namespace marlune {

struct LivenessMonitor {
    // How long frames may flow with no sign from a viewer that used to answer.
    static constexpr uint64_t kSilenceMs = 8000;

    uint64_t lastChangeTick = 0;  // 0: unset
    uint64_t lastActivity = 0;
    uint64_t lastFramesSent = 0;
    bool sawReceiverReports = false;

    // activity is the sum of every sign of the viewer; true when it is gone.
    bool Expired(uint64_t now, bool mediaReady, uint64_t receiverReports, uint64_t activity,
                 uint64_t framesSent);
};

}  // namespace marlune

#include "stream/session/liveness_monitor.h"

namespace marlune {

bool LivenessMonitor::Expired(uint64_t now, bool mediaReady, uint64_t receiverReports,
                              uint64_t activity, uint64_t framesSent) {
    if (!mediaReady) {
        return false;
    }
    if (receiverReports != 0) {
        sawReceiverReports = true;
    }
    if (lastChangeTick != 0 && activity == lastActivity) {
        if (sawReceiverReports && framesSent > lastFramesSent) {
            lastFramesSent = framesSent;
            return now >= lastChangeTick && now - lastChangeTick >= kSilenceMs;
        }
        lastFramesSent = framesSent;
        lastChangeTick = now;
        return false;
    }
    lastFramesSent = framesSent;
    lastActivity = activity;
    lastChangeTick = now;
    return false;
}

}  // namespace marlune

#include "stream/pipeline/keyframe_schedule.h"

#include <algorithm>

namespace marlune {

void KeyframeSchedule::Note(int64_t t, bool keyframe, bool newFrame) {
    if (keyframe) {
        hasKey = true;
        hasNew = false;
        lastKeyMs = t;
    } else if (newFrame) {
        hasNew = true;
        lastNewMs = t;
    }
}

bool KeyframeSchedule::Due(int64_t t) const {
    return hasKey && hasNew &&
           (t - lastKeyMs >= 30000 || (t - lastNewMs >= 1500 && t - lastKeyMs >= 5000));
}

int RefreshIntervalMs(int repeatCounter) {
    static const int kIntervals[] = {35, 50, 70, 95, 120, 150};
    if (repeatCounter <= 0)
        return 250;
    return kIntervals[std::clamp(6 - repeatCounter, 0, 5)];
}

std::string JoinEncoderNames(const std::vector<std::string>& names) {
    if (names.empty())
        return "nessuno";
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty())
            joined += ",";
        joined += name;
    }
    return joined;
}

}  // namespace marlune

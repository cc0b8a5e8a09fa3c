#pragma once
// When the pipeline forces keyframes on its own, and how often it re-encodes
// an unchanged picture.

#include <cstdint>
#include <string>
#include <vector>

namespace marlune {

struct KeyframeSchedule {
    bool hasKey = false;
    bool hasNew = false;
    int64_t lastKeyMs = 0;
    int64_t lastNewMs = 0;

    void Note(int64_t t, bool keyframe, bool newFrame);
    // A changed screen gets a keyframe 30 s after the last one, or once it has
    // been still for 1.5 s while the last keyframe is at least 5 s old.
    bool Due(int64_t t) const;
};

// Milliseconds until an unchanged picture is encoded again: 35, 50, 70, 95,
// 120 and 150 after a change (counter 6 down to 1), then 250.
int RefreshIntervalMs(int repeatCounter);

// Names joined by "," or "nessuno" when there is none.
std::string JoinEncoderNames(const std::vector<std::string>& names);

}  // namespace marlune

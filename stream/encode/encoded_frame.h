#pragma once
// What every encoder hands to its sink: one access unit in Annex-B form.

#include <cstdint>
#include <functional>

namespace marlune {

struct EncodedFrame {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint32_t rtpTimestamp = 0;  // 90 kHz
    bool keyframe = false;
};

using EncodedFrameSink = std::function<void(const EncodedFrame&)>;

}  // namespace marlune

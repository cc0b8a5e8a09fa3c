// A synthetic 1 MB H.264 key frame for the send benchmarks: SPS, PPS and one
// IDR slice with no start code inside it.
#ifndef BENCH_RTP_KEY_FRAME_H
#define BENCH_RTP_KEY_FRAME_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace marlune {

namespace benchrtp {

constexpr size_t kKeyFrameSize = 1 << 20;

inline std::vector<uint8_t> KeyFrame() {
    std::mt19937 random(7);
    std::vector<uint8_t> au = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01, 0x40, 0x16, 0xE8,
                               0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0,    0,    0,    1,    0x65};
    while (au.size() < kKeyFrameSize) {
        au.push_back(static_cast<uint8_t>(1 + random() % 255));
    }
    return au;
}

}  // namespace benchrtp

}  // namespace marlune

#endif

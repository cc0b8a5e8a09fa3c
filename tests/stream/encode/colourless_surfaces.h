#pragma once
// Flat NV12 pictures for the colourless-surface check of every encoder mode:
// planes a GPU never wrote (zero) are refused, real black and white are not.

#include <cstdint>

namespace marlune::test {

struct FlatSurfaceCase {
    const char* name;
    uint8_t luma;
    uint8_t chroma;
    bool black;  // reported as a surface the GPU did not write
};

inline constexpr FlatSurfaceCase kFlatSurfaceCases[] = {
    {"never written", 0, 0, true},
    {"grey luma, chroma left at zero", 120, 0, true},
    {"luma left at zero, grey chroma", 0, 128, true},
    {"black picture in limited range", 16, 128, false},
    {"white picture in limited range", 235, 128, false},
};

}  // namespace marlune::test

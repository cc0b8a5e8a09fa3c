/*
 * Checks the near-black test on luma planes built in memory. Values up to 7 and from 249 upward
 * count, and more than half of the samples must count. Planes with no size or no data are not
 * black.
 */
#include "stream/encode/near_black_nv12.h"

#include <gtest/gtest.h>

#include <vector>

namespace marlune {
namespace {

struct PlaneCase {
    const char* name;
    int width;
    int height;
    uint8_t fill;
    bool nearBlack;
};

// The rows sit on both sides of each limit: 7 counts and 8 does not, 249 counts and 248 does not.
// Limited-range black, 16, is a real picture and must pass.
TEST(NearBlackNv12, ClassifiesUniformPlanes) {
    const PlaneCase cases[] = {
        {"zero", 64, 32, 0, true},
        {"seven", 64, 32, 7, true},
        {"eight", 64, 32, 8, false},
        {"mid grey", 64, 32, 128, false},
        {"248", 64, 32, 248, false},
        {"249", 64, 32, 249, true},
        {"white 255", 64, 32, 255, true},
        {"one pixel black", 1, 1, 0, true},
        {"limited black 16", 1920, 1080, 16, false},
    };
    for (const PlaneCase& c : cases) {
        std::vector<uint8_t> plane(static_cast<size_t>(c.width) * c.height, c.fill);
        EXPECT_EQ(IsNearBlackNv12(plane.data(), c.width, c.width, c.height), c.nearBlack) << c.name;
    }
}

TEST(NearBlackNv12, NeedsMoreThanHalfOfTheSamples) {
    // Left half black, right half grey: exactly half counted is not enough.
    const int w = 128, h = 64;
    std::vector<uint8_t> plane(static_cast<size_t>(w) * h, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            plane[static_cast<size_t>(y) * w + x] = 0;
    EXPECT_FALSE(IsNearBlackNv12(plane.data(), w, w, h));
    for (int y = 0; y < h; ++y)
        plane[static_cast<size_t>(y) * w + w / 2 + 1] = 0;  // one more sampled column
    EXPECT_TRUE(IsNearBlackNv12(plane.data(), w, w, h));
}

// Both calls must return before reading: the first has no samples, and the second has a size but
// no memory behind it.
TEST(NearBlackNv12, EmptyPlaneIsNotBlack) {
    uint8_t byte = 0;
    EXPECT_FALSE(IsNearBlackNv12(&byte, 0, 0, 0));
    EXPECT_FALSE(IsNearBlackNv12(nullptr, 16, 16, 16));
}

}  // namespace
}  // namespace marlune

// Shrinking NV12 pictures: areas of one colour keep it in both planes, an
// edge lands where the smaller picture puts it, and sizes the scaler cannot
// take are refused with their text.

#include "platform/codec/nv12_scaler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace marlune::platform {
namespace {

// Left part one colour, right part another, split at splitX; planes at the pitch.
std::vector<uint8_t> SplitPicture(int width, int height, int pitch, int splitX) {
    std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * height * 3 / 2, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bytes[static_cast<size_t>(y) * pitch + x] = x < splitX ? 40 : 200;
    uint8_t* chroma = bytes.data() + static_cast<size_t>(pitch) * height;
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            chroma[static_cast<size_t>(y) * pitch + 2 * x] = 2 * x < splitX ? 90 : 160;
            chroma[static_cast<size_t>(y) * pitch + 2 * x + 1] = 2 * x < splitX ? 110 : 60;
        }
    return bytes;
}

TEST(Nv12Scaler, ShrinksBothPlanesKeepingColoursAndEdges) {
    struct Case {
        int sourceWidth, sourceHeight, sourcePitch, width, height, targetPitch;
    } cases[] = {
        {1920, 1080, 1920, 1280, 720, 1280},
        {1920, 1080, 2048, 896, 504, 960},  // pitches wider than the rows
        {1080, 1920, 1080, 720, 1280, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto scaler = Nv12Scaler::Create(c.sourceWidth, c.sourceHeight, c.width, c.height);
        ASSERT_TRUE(scaler) << scaler.error();
        const int split = c.sourceWidth * 3 / 8;
        const auto source = SplitPicture(c.sourceWidth, c.sourceHeight, c.sourcePitch, split);
        std::vector<uint8_t> target(static_cast<size_t>(c.targetPitch) * c.height * 3 / 2, 7);
        scaler.value()->Scale(source.data(), c.sourcePitch, target.data(), c.targetPitch);

        const int edge = split * c.width / c.sourceWidth;
        const uint8_t* chroma = target.data() + static_cast<size_t>(c.targetPitch) * c.height;
        for (int y : {0, c.height / 2, c.height - 1}) {
            const uint8_t* row = target.data() + static_cast<size_t>(y) * c.targetPitch;
            EXPECT_NEAR(row[0], 40, 1);
            EXPECT_NEAR(row[edge - 2], 40, 1);
            EXPECT_NEAR(row[edge + 2], 200, 1);
            EXPECT_NEAR(row[c.width - 1], 200, 1);
            const uint8_t* uv = chroma + static_cast<size_t>(y / 2) * c.targetPitch;
            EXPECT_NEAR(uv[0], 90, 1);
            EXPECT_NEAR(uv[1], 110, 1);
            EXPECT_NEAR(uv[c.width - 2], 160, 1);
            EXPECT_NEAR(uv[c.width - 1], 60, 1);
        }
        if (c.targetPitch > c.width)
            EXPECT_EQ(target[c.targetPitch - 1], 7) << "the row's padding is left alone";
    }
}

TEST(Nv12Scaler, RefusesSizesItCannotTake) {
    for (const auto& [w, h] : {std::pair{1281, 720}, std::pair{1280, 0}, std::pair{0, 0}}) {
        const auto made = Nv12Scaler::Create(1920, 1080, w, h);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), "Scale NV12 1920x1080 to " + std::to_string(w) + "x" +
                                    std::to_string(h) + ": invalid size");
    }
    EXPECT_FALSE(Nv12Scaler::Create(1919, 1080, 1280, 720));
}

}  // namespace
}  // namespace marlune::platform

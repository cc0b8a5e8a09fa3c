// The largest picture a decoder level carries: the captures a desktop gives
// against the H.264 and H.265 level tables, the rate lowered only for a level
// too small for any useful picture, and pictures that already fit untouched.

#include "stream/encode/codec_level.h"

#include <gtest/gtest.h>

#include <cmath>

namespace marlune {
namespace {

constexpr EncoderCodec kH264 = EncoderCodec::kH264;
constexpr EncoderCodec kHevc = EncoderCodec::kHevc;

TEST(CodecLevel, LargestPictureOfTheCapturesShapeWithinTheLevel) {
    struct Case {
        const char* name;
        EncoderCodec codec;
        int level;
        PictureFit capture;
        PictureFit fit;
    } cases[] = {
        // H.264 level 3.1: 3,600 macroblocks a frame, 108,000 a second.
        {"1080p30 at 3.1", kH264, 31, {1920, 1080, 30}, {1280, 720, 30}},
        {"1080p60 at 3.1: 1,800 a frame", kH264, 31, {1920, 1080, 60}, {896, 504, 60}},
        {"1440p30 at 3.1", kH264, 31, {2560, 1440, 30}, {1280, 720, 30}},
        {"2160p30 at 3.1", kH264, 31, {3840, 2160, 30}, {1280, 720, 30}},
        {"portrait at 3.1", kH264, 31, {1080, 1920, 30}, {720, 1280, 30}},
        {"odd size at 3.1", kH264, 31, {1365, 767, 30}, {1280, 718, 30}},
        // 240 macroblocks across: more than the square root of 8 x 3,600.
        {"a strip wider than 3.1's longest side", kH264, 31, {3840, 240, 30}, {2704, 168, 30}},
        {"1080p60 at 4.0", kH264, 40, {1920, 1080, 60}, {1360, 764, 60}},
        // Level 1 carries 1,485 macroblocks a second: at 60 fps no picture
        // of its 99 macroblocks would be left, so the rate goes down.
        {"1080p60 at 1.0", kH264, 10, {1920, 1080, 60}, {202, 112, 15}},
        {"1080p60 at 1b", kH264, 9, {1920, 1080, 60}, {202, 112, 15}},
        // H.265 level 3.1 (93): 983,040 luma samples a picture, 33,177,600
        // a second; sides padded to 8.
        {"HEVC 1080p30 at 3.1", kHevc, 93, {1920, 1080, 30}, {1320, 742, 30}},
        {"HEVC 1080p60 at 3.1", kHevc, 93, {1920, 1080, 60}, {984, 552, 60}},
        {"HEVC portrait at 3.1", kHevc, 93, {1080, 1920, 30}, {742, 1320, 30}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            FitPictureToLevel(c.codec, c.level, c.capture.width, c.capture.height, c.capture.fps),
            c.fit)
            << c.name;
    }
}

TEST(CodecLevel, APictureTheLevelCoversStaysAsItIs) {
    struct Case {
        const char* name;
        EncoderCodec codec;
        int level;
        PictureFit capture;
    } cases[] = {
        {"1080p30 at 4.0", kH264, 40, {1920, 1080, 30}},
        {"1080p60 at 4.2", kH264, 42, {1920, 1080, 60}},
        {"720p30 at 3.1", kH264, 31, {1280, 720, 30}},
        {"2160p30 at 5.1", kH264, 51, {3840, 2160, 30}},
        {"HEVC 1080p30 at 4.0", kHevc, 120, {1920, 1080, 30}},
        {"HEVC 2160p60 at 5.1", kHevc, 153, {3840, 2160, 60}},
        {"no level agreed", kH264, kNoLevel, {3840, 2160, 60}},
        {"below every level", kH264, 5, {3840, 2160, 60}},
        {"an odd size that fits", kH264, 31, {1023, 767, 30}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            FitPictureToLevel(c.codec, c.level, c.capture.width, c.capture.height, c.capture.fps),
            c.capture)
            << c.name;
    }
}

// Every fitted picture has even sides, lies within its level and keeps the
// capture's shape to within the rounding of one side.
TEST(CodecLevel, FittedPicturesAreEvenWithinTheLevelAndOfTheSameShape) {
    const PictureFit captures[] = {{1920, 1080, 60}, {2560, 1440, 30}, {3840, 2160, 60},
                                   {1080, 1920, 60}, {1366, 768, 30},  {3440, 1440, 144}};
    for (EncoderCodec codec : {kH264, kHevc}) {
        const int levels[2][4] = {{10, 31, 40, 50}, {30, 93, 120, 150}};
        for (int level : levels[codec == kHevc]) {
            const std::optional<LevelLimits> limits = FindLevelLimits(codec, level);
            ASSERT_TRUE(limits);
            for (const PictureFit& c : captures) {
                const PictureFit fit = FitPictureToLevel(codec, level, c.width, c.height, c.fps);
                SCOPED_TRACE(std::to_string(level) + ": " + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + " -> " + std::to_string(fit.width) + "x" +
                             std::to_string(fit.height) + "@" + std::to_string(fit.fps));
                EXPECT_TRUE(FitsLevel(codec, *limits, fit.width, fit.height, fit.fps));
                EXPECT_EQ(fit.width % 2, 0);
                EXPECT_EQ(fit.height % 2, 0);
                EXPECT_LE(fit.fps, c.fps);
                const double shape = static_cast<double>(c.width) / c.height;
                const double fitted = static_cast<double>(fit.width) / fit.height;
                EXPECT_NEAR(fitted / shape, 1.0, 2.0 / std::min(fit.width, fit.height));
            }
        }
    }
}

TEST(CodecLevel, TheBitrateStaysWithinTheLevel) {
    EXPECT_EQ(CapBitrateToLevel(kH264, 31, 20000000), 14000000);
    EXPECT_EQ(CapBitrateToLevel(kH264, 31, 8000000), 8000000);
    EXPECT_EQ(CapBitrateToLevel(kH264, 42, 20000000), 20000000);
    EXPECT_EQ(CapBitrateToLevel(kHevc, 93, 20000000), 10000000);
    EXPECT_EQ(CapBitrateToLevel(kH264, kNoLevel, 50000000), 50000000);
}

TEST(CodecLevel, ALevelTheTablesDoNotListTakesTheOneBelow) {
    const std::optional<LevelLimits> between = FindLevelLimits(kH264, 33);
    ASSERT_TRUE(between);
    EXPECT_EQ(between->idc, 32);
    EXPECT_EQ(FindLevelLimits(kH264, 99)->idc, 62);
    EXPECT_EQ(FindLevelLimits(kHevc, 100)->idc, 93);
    EXPECT_FALSE(FindLevelLimits(kH264, 8));
    EXPECT_FALSE(FindLevelLimits(kHevc, 29));
}

}  // namespace
}  // namespace marlune

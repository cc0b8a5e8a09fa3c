/*
 * Checks the colour maths of the NV12 shaders through functions callable on the CPU: luma and
 * chroma levels, tone mapping of scRGB and PQ input, the choice of HDR kind, and half-float
 * conversion. Whole pictures then go through the shader path and the integer converter, and the
 * two results are compared. The final test ties this to the HLSL itself, matching the built-in
 * text with the source file and compiling its entry points, so it needs the source tree, a
 * writable /tmp and glslangValidator.
 */
#include "stream/color/tone_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace marlune {
namespace {

// PQ encoding of absolute brightness into a 0 to 1 signal, used to build test input. 10000 nits
// gives y = 1 and (c1 + c2) / (1 + c3) = 19.6875 / 19.6875 = 1.
float PqEncode(float nits) {
    const float m1 = 2610.0f / 16384.0f, m2 = 2523.0f / 32.0f, c1 = 3424.0f / 4096.0f,
                c2 = 2413.0f / 128.0f, c3 = 2392.0f / 128.0f;
    const float y = std::pow(nits / 10000.0f, m1);
    return std::pow((c1 + c2 * y) / (1.0f + c3 * y), m2);
}

TEST(ShaderMaths, SdrWhiteAndBlackLevels) {
    float cb, cr;
    ShaderChroma({1, 1, 1}, &cb, &cr);
    // Levels are fractions of 255, as a texture holds them, so white is 235 / 255 and not 1.
    EXPECT_NEAR(ShaderLuma({1, 1, 1}), 235.0f / 255, 1e-5);
    EXPECT_NEAR(cb, 128.0f / 255, 1e-5);
    EXPECT_NEAR(cr, 128.0f / 255, 1e-5);
    EXPECT_NEAR(ShaderLuma({0, 0, 0}), 16.0f / 255, 1e-6);
}

// The white field counts in units of 80 nits: 1.25 stands for 100 nits. Expected values are
// written in linear light because ratios are easy to check there.
struct ToneCase {
    const char* name;
    Rgb in;
    HdrKind mode;
    float white;
    Rgb linearOut;  // expected before the sRGB curve
};

class ToneMapping : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneMapping, GivesTheExpectedLinearLight) {
    const ToneCase& c = GetParam();
    const Rgb out = ToSrgb(c.in, c.mode, c.white);
    for (int i = 0; i < 3; ++i) {
        // The tolerance is about half of one 8-bit step (1 / 255 = 0.0039).
        EXPECT_NEAR(out[i], LinearToSrgb(c.linearOut[i]), 2e-3) << c.name << " channel " << i;
    }
}

// Input above white must be scaled as a whole: {4, 2, 0} at white 2 is {2, 1, 0}, and dividing by
// the largest channel gives {1, 0.5, 0}, while clipping each channel would turn it into {1, 1, 0}.
// The PQ inputs are grey, which a change of primaries leaves grey, so they test brightness alone:
// 40 nits / 80 = 0.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToneMapping,
    ::testing::Values(
        ToneCase{"sdr_passes_through",
                 {0.2f, 0.5f, 0.9f},
                 HdrKind::Sdr,
                 3.0f,
                 {0.0331f, 0.2140f, 0.7874f}},
        ToneCase{"scrgb_white_at_scale", {2, 2, 2}, HdrKind::ScRgb, 2.0f, {1, 1, 1}},
        ToneCase{"scrgb_keeps_hue_above_white", {4, 2, 0}, HdrKind::ScRgb, 2.0f, {1, 0.5f, 0}},
        ToneCase{
            "scrgb_negative_clipped", {-1, 0.5f, 0.25f}, HdrKind::ScRgb, 1.0f, {0, 0.5f, 0.25f}},
        ToneCase{
            "scale_below_one_is_one", {0.5f, 0.5f, 0.5f}, HdrKind::ScRgb, 0.5f, {0.5f, 0.5f, 0.5f}},
        ToneCase{"pq_100_nits_at_1_25_is_white",
                 {PqEncode(100), PqEncode(100), PqEncode(100)},
                 HdrKind::Pq2020,
                 1.25f,
                 {1, 1, 1}},
        ToneCase{"pq_40_nits_is_half",
                 {PqEncode(40), PqEncode(40), PqEncode(40)},
                 HdrKind::Pq2020,
                 1.0f,
                 {0.5f, 0.5f, 0.5f}}),
    [](const auto& info) { return std::string(info.param.name); });

// The linear input of the sdr case is the sRGB value it stands for: mode 0
// must return the texel unchanged.
TEST(ShaderMaths, SdrModeIsTheIdentity) {
    const Rgb in{0.2f, 0.5f, 0.9f};
    // Compared exactly: decoding to linear and encoding again would already fail through float
    // rounding. The white scale of 4 must have no effect.
    EXPECT_EQ(ToSrgb(in, HdrKind::Sdr, 4.0f), in);
}

// The 10-bit format is tried with both display states because it can carry either PQ or plain SDR;
// the display decides.
TEST(ShaderMaths, HdrKindFollowsFormatAndDisplay) {
    EXPECT_EQ(HdrKindOf(PixelFormat::Bgra8, true), HdrKind::Sdr);  // 8-bit on HDR: no tone map
    EXPECT_EQ(HdrKindOf(PixelFormat::Rgba16Float, false), HdrKind::ScRgb);
    EXPECT_EQ(HdrKindOf(PixelFormat::Rgb10A2, true), HdrKind::Pq2020);
    EXPECT_EQ(HdrKindOf(PixelFormat::Rgb10A2, false), HdrKind::Sdr);
}

TEST(ShaderMaths, HalfFloatsRoundTrip) {
    // Covers the edges of the format: 65504 is the largest finite half, and 6.1e-5 lies just below
    // the smallest normal one, 2^-14. Subnormal steps are 2^-24, about 6e-8, which is why the
    // tolerance has an absolute part besides the relative one.
    for (float f : {0.0f, 1.0f, -2.5f, 0.333f, 1000.0f, 6.1e-5f, 65504.0f}) {
        EXPECT_NEAR(HalfToFloat(FloatToHalf(f)), f, std::fabs(f) * 1e-3 + 1e-7) << f;
    }
}

// The shader pair and the integer converter agree on flat colours, and the
// left-sited filter puts a vertical edge's blend on the even column.
TEST(ShaderNv12, AgreesWithTheIntegerConverterAndSitesChromaLeft) {
    Picture p;
    p.Reset(8, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            uint8_t* q = p.Row(y) + 4 * x;
            const bool right = x >= 4;
            q[0] = right ? 255 : 0, q[1] = 0, q[2] = right ? 0 : 255, q[3] = 255;
        }
    }
    std::vector<uint8_t> shader, integer;
    ShaderNv12(p, HdrKind::Sdr, 1.0f, 8, 4, &shader);
    ASSERT_TRUE(ConvertPictureToNv12(p, false, 1.0f, 8, 4, &integer));
    for (int i = 0; i < 32; ++i)
        EXPECT_NEAR(shader[i], integer[i], 1) << "luma " << i;
    // Chroma starts after the 8 * 4 luma bytes, one Cb, Cr pair per block, so uv[4] is the Cb of
    // block 2 and matches integer[36].
    const uint8_t* uv = shader.data() + 32;
    // Block 0 and 1 are pure red, block 2 starts at column 4 and mixes
    // column 3 (red, 1/4) into it, block 3 is pure blue.
    EXPECT_NEAR(uv[0], integer[32], 1);
    EXPECT_NEAR(uv[6], integer[38], 1);
    // Red has Cb 102 and blue 240, so a quarter of red gives about 0.25 * 102 + 0.75 * 240 =
    // 205.5. That lies between the limits of 200 and 240; a filter centred on the block would give
    // the full 240.
    EXPECT_GT(uv[4], integer[36] - 40);
    EXPECT_LT(uv[4], integer[38]);
}

TEST(ConvertPicture, HdrSourcesAreToneMappedFirst) {
    Picture p;
    p.Reset(4, 2, PixelFormat::Rgba16Float);
    for (int i = 0; i < 8; ++i) {
        const uint16_t h[4] = {FloatToHalf(3.0f), FloatToHalf(3.0f), FloatToHalf(3.0f),
                               FloatToHalf(1.0f)};
        // Each pixel is four halves, 8 bytes. Writing the pixels as one run relies on rows without
        // padding.
        std::memcpy(p.pixels.data() + 8 * i, h, 8);
    }
    std::vector<uint8_t> out;
    ASSERT_TRUE(ConvertPictureToNv12(p, true, 1.5f, 4, 2, &out));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], 235) << i;  // above white: white
    // A source of one pixel has no 2 x 2 block and must be refused, even though the requested
    // output size is valid.
    Picture tiny;
    tiny.Reset(1, 1);
    EXPECT_FALSE(ConvertPictureToNv12(tiny, false, 1.0f, 2, 2, &out));
}

// A file that cannot be opened yields an empty string, so the caller's comparison fails instead of
// an exception being thrown.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ShaderText, StoredTextIsTheSourceAndEveryEntryCompiles) {
    const std::string path = std::string(MARLUNE_SOURCE_DIR) + "/stream/color/nv12_shaders.hlsl";
    ASSERT_EQ(ReadFile(path), kNv12ShaderText);
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char dir[] = "/tmp/shader-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct Entry {
        const char* name;
        const char* stage;
    } entries[] = {{"vsMain", "vert"}, {"psY", "frag"}, {"psUV", "frag"}, {"psTonemap", "frag"}};
    for (const auto& e : entries) {
        const std::string out = std::string(dir) + "/" + e.name + ".spv";
        // -D reads HLSL, -V emits SPIR-V, and -S and -e select stage and entry point. Output goes
        // to a log so that a failure can show the compiler's message.
        const std::string cmd = std::string("glslangValidator -D -V -S ") + e.stage + " -e " +
                                e.name + " '" + path + "' -o '" + out + "' >'" + out + ".log' 2>&1";
        // EXPECT lets the remaining entries compile and the directory be removed after a failure.
        // A missing tool fails here too, as the shell then returns a nonzero status.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << e.name << ": " << ReadFile(out + ".log");
    }
    std::system((std::string("rm -rf '") + dir + "'").c_str());
}

}  // namespace
}  // namespace marlune

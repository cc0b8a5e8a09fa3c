/*
 * Pins the BGRA to NV12 converter to exact bytes and then to bounded error. Solid colours are
 * checked against a table of levels, and the vector kernels are compared with the reference kernel
 * on noise from fixed seeds. Odd sizes and bad arguments are tried as well. The last tests go the
 * other way: they decode the NV12 output, once with a floating-point inverse written here and once
 * with libyuv, and limit the distance from the source picture.
 */
#include "stream/color/bgra_to_nv12.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace marlune {
namespace {

// Members follow the byte order in memory, so {0, 0, 255} is red and {255, 0, 0} is blue.
struct Bgra {
    uint8_t b, g, r;
};

// Fills one colour into rows of stride bytes, which must be at least 4 * width. Padding keeps 0xEE
// and alpha is 0, so a converter that read either as colour would miss the expected levels.
std::vector<uint8_t> Solid(int width, int height, int stride, Bgra c) {
    std::vector<uint8_t> px(static_cast<size_t>(stride) * height, 0xEE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &px[static_cast<size_t>(y) * stride + 4 * x];
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 0;
        }
    }
    return px;
}

// One input colour with the limited-range levels it must give: luma runs from 16 to 235, and
// chroma is centred on 128.
struct ColourCase {
    const char* name;
    Bgra in;
    int y, cb, cr;
};

class ColourTable : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourTable, SolidPictureGivesTheExpectedLevels) {
    const ColourCase& c = GetParam();
    // 22 x 6: a vector part and a plain tail in every row.
    const int w = 22, h = 6;
    const auto px = Solid(w, h, w * 4, c.in);
    // NV12 layout: 22 * 6 = 132 luma bytes, then 66 bytes of interleaved Cb and Cr, one pair for
    // each 2 x 2 block.
    std::vector<uint8_t> out(w * h * 3 / 2, 0);
    BgraToNv12Bt709(px.data(), w * 4, w, h, out.data());
    for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(out[i], c.y) << c.name << " luma " << i;
    for (int i = 0; i < w * h / 2; i += 2) {
        ASSERT_EQ(out[w * h + i], c.cb) << c.name << " cb " << i;
        ASSERT_EQ(out[w * h + i + 1], c.cr) << c.name << " cr " << i;
    }
}

// The levels pin integer arithmetic, not the rounded ideal. Green is ideally 16 + 0.7152 * 219 =
// 172.6, which would round to 173, while weights of 47, 157 and 16 over 256 give 16 + ((157 * 255
// + 128) >> 8) = 172. A change of weights or rounding shows up here first.
INSTANTIATE_TEST_SUITE_P(Bt709, ColourTable,
                         ::testing::Values(ColourCase{"white", {255, 255, 255}, 235, 128, 128},
                                           ColourCase{"black", {0, 0, 0}, 16, 128, 128},
                                           ColourCase{"red", {0, 0, 255}, 63, 102, 240},
                                           ColourCase{"blue", {255, 0, 0}, 32, 240, 118},
                                           ColourCase{"green", {0, 255, 0}, 172, 42, 26},
                                           ColourCase{"grey", {128, 128, 128}, 126, 128, 128}),
                         [](const auto& info) { return std::string(info.param.name); });

// The standard fixes the output sequence of mt19937, so a seed gives the same bytes with any
// standard library and a failing size can be reproduced.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Every vector kernel this processor runs must give the plain kernel's bytes.
class EveryKernel : public ::testing::TestWithParam<Nv12Kernel> {
  protected:
    // Relies on the enum values rising with processor capability: if the best kernel is Avx2,
    // Avx2Vnni is skipped while Sse2 and Avx2 run. A new kernel must keep that order. A skip in
    // SetUp also keeps the test body from running, so unsupported instructions are not reached.
    void SetUp() override {
        if (GetParam() > BestNv12Kernel())
            GTEST_SKIP() << "the processor lacks this kernel";
    }
};

TEST_P(EveryKernel, EqualsPlainKernelForManySizes) {
    // Widths sit on and around 8, 16, 32 and 64, where a vector loop hands over to its tail. Width
    // 1 leaves an even width of 0, so nothing at all may be written.
    for (int w : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 34, 47, 63, 64, 65, 101}) {
        for (int h : {2, 3, 4, 7}) {
            // The 12 extra bytes in each row are noise too, so reading past the row's pixels
            // changes the result.
            const int stride = w * 4 + 12;
            const auto px = Noise(static_cast<size_t>(stride) * h, w * 31 + h);
            const int ew = w & ~1, eh = h & ~1;
            // One guard byte follows each picture. Both buffers start out equal, so a byte that
            // only one kernel writes also shows up as a difference.
            std::vector<uint8_t> fast(ew * eh * 3 / 2 + 1, 0x5A), plain(ew * eh * 3 / 2 + 1, 0x5A);
            BgraToNv12Bt709With(GetParam(), px.data(), stride, w, h, fast.data());
            BgraToNv12Bt709Reference(px.data(), stride, w, h, plain.data());
            ASSERT_EQ(fast, plain) << w << "x" << h;
            // Nothing is written past the even picture.
            ASSERT_EQ(fast.back(), 0x5A) << w << "x" << h;
        }
    }
}

// Whole frames, where the wide kernels cover each row in 32-pixel passes with
// a last pass moved back over the one before. Pixels of only 0 and 255 reach
// the ends of the chroma range and every parity case of the 2 x 2 means.
struct FrameCase {
    // The stride is in bytes and need not be a multiple of 4: 1917 * 4 + 3 makes rows start at
    // unaligned addresses.
    const char* name;
    int width, height, stride;
    bool extremes;
};

const FrameCase kFrames[] = {
    {"hd_noise", 1920, 1080, 1920 * 4, false},
    {"hd_extremes", 1920, 1080, 1920 * 4, true},
    {"odd_size_odd_stride", 1917, 363, 1917 * 4 + 3, false},
    {"odd_size_extremes", 1365, 77, 1365 * 4 + 36, true},
    {"one_pass_and_a_bit", 50, 6, 50 * 4 + 1, false},
};

TEST_P(EveryKernel, EqualsPlainKernelOnWholeFrames) {
    for (const FrameCase& c : kFrames) {
        auto px = Noise(static_cast<size_t>(c.stride) * c.height, c.width ^ c.height);
        if (c.extremes) {
            // The low bit of each noise byte picks 0 or 255, which keeps the picture random but
            // leaves only the two end values.
            for (auto& b : px)
                b = (b & 1) ? 255 : 0;
        }
        const size_t size = static_cast<size_t>(c.width & ~1) * (c.height & ~1) * 3 / 2;
        std::vector<uint8_t> fast(size + 1, 0x5A), plain(size + 1, 0x5A);
        BgraToNv12Bt709With(GetParam(), px.data(), c.stride, c.width, c.height, fast.data());
        BgraToNv12Bt709Reference(px.data(), c.stride, c.width, c.height, plain.data());
        // Checked before the comparison so that an overrun is reported as such and not as an
        // ordinary difference.
        ASSERT_EQ(fast.back(), 0x5A) << c.name;
        // Finds the first differing byte, whose index tells the plane: in a 1920 x 1080 frame,
        // anything below 2073600 is luma and the rest is chroma.
        const auto diff = std::mismatch(fast.begin(), fast.end(), plain.begin());
        ASSERT_TRUE(diff.first == fast.end())
            << c.name << ": byte " << (diff.first - fast.begin()) << " differs";
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// so Nv12KernelName has to return such text for the kernels listed.
INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel,
                         ::testing::Values(Nv12Kernel::Sse2, Nv12Kernel::Avx2,
                                           Nv12Kernel::Avx2Vnni),
                         [](const auto& info) { return std::string(Nv12KernelName(info.param)); });

TEST(BgraToNv12, OddLastColumnAndRowAreIgnored) {
    const int w = 5, h = 3;
    auto px = Solid(w, h, w * 4, {0, 0, 0});
    // Paint the odd column and row white: the 4 x 2 picture stays black.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (x == 4 || y == 2) {
                for (int k = 0; k < 3; ++k)
                    px[(y * w + x) * 4 + k] = 255;
            }
        }
    }
    // Exactly the size of the 4 x 2 result: 8 luma bytes, then 4 chroma bytes. Keeping the fifth
    // column would shift luma into the second row's place and beyond.
    std::vector<uint8_t> out(4 * 2 * 3 / 2, 0);
    BgraToNv12Bt709(px.data(), w * 4, w, h, out.data());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], 16);
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(out[i], 128);
}

// Arguments that must be refused. Stride 31 is one byte short of 8 pixels * 4, and a width or
// height of 1 leaves no 2 x 2 block.
struct RejectCase {
    const char* name;
    int stride, width, height;
    bool nullPixels, nullOutput;
};

class Rejected : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Rejected, LeavesTheOutputUntouched) {
    const RejectCase& c = GetParam();
    // White would write luma 235, which differs from the 0x77 fill, so accepted input is noticed.
    // The 64-byte output has room for the 48 bytes of an 8 x 4 picture. With a null output the
    // check is that the call returns without writing through the pointer.
    const auto px = Solid(8, 4, 64, {255, 255, 255});
    std::vector<uint8_t> out(64, 0x77);
    BgraToNv12Bt709(c.nullPixels ? nullptr : px.data(), c.stride, c.width, c.height,
                    c.nullOutput ? nullptr : out.data());
    for (uint8_t b : out)
        ASSERT_EQ(b, 0x77) << c.name;
}

INSTANTIATE_TEST_SUITE_P(BadInput, Rejected,
                         ::testing::Values(RejectCase{"short_stride", 31, 8, 4, false, false},
                                           RejectCase{"one_wide", 64, 1, 4, false, false},
                                           RejectCase{"one_high", 64, 8, 1, false, false},
                                           RejectCase{"zero", 64, 0, 0, false, false},
                                           RejectCase{"negative", 64, -4, 4, false, false},
                                           RejectCase{"no_pixels", 64, 8, 4, true, false},
                                           RejectCase{"no_output", 64, 8, 4, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pictures made of 4 x 4 blocks of one colour (no chroma edges).
std::vector<uint8_t> Blocks(int w, int h, uint32_t seed, int lo, int hi) {
    // Width and height must be multiples of 4, or the remainder stays zero. Each 2 x 2 chroma
    // block lies inside one 4 x 4 block, so averaging loses nothing and a round trip measures only
    // rounding. The standard does not fix how uniform_int_distribution maps its input, so colours
    // may vary between libraries and the error limits must hold for any of them.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> level(lo, hi);
    std::vector<uint8_t> px(w * h * 4);
    for (int by = 0; by < h / 4; ++by) {
        for (int bx = 0; bx < w / 4; ++bx) {
            const uint8_t b = level(rng), g = level(rng), r = level(rng);
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    uint8_t* p = &px[((by * 4 + y) * w + bx * 4 + x) * 4];
                    p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
                }
            }
        }
    }
    return px;
}

// Largest difference in a colour byte, skipping alpha at every fourth position. Both pictures must
// have the same size, since b is indexed by the length of a.
int WorstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3)
            continue;
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return worst;
}

// The BT.709 limited-range inverse straight from its definition, in double.
std::vector<uint8_t> DecodeBt709(const std::vector<uint8_t>& nv12, int w, int h) {
    std::vector<uint8_t> out(w * h * 4);
    // Clamps before narrowing: a rounded 256 would otherwise wrap to 0.
    auto to8 = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double yy = (nv12[y * w + x] - 16) * 255.0 / 219.0;
            // A chroma row is w bytes long and serves two luma rows. For x = 5, y = 3 the pair
            // starts at w * h + w + 4.
            const uint8_t* uv = &nv12[w * h + (y / 2) * w + (x / 2) * 2];
            const double cb = (uv[0] - 128) * 255.0 / 224.0;
            const double cr = (uv[1] - 128) * 255.0 / 224.0;
            uint8_t* p = &out[(y * w + x) * 4];
            // The gains follow from the luma weights: 1.5748 = 2 * (1 - 0.2126) for red and 1.8556
            // = 2 * (1 - 0.0722) for blue.
            p[2] = to8(yy + 1.5748 * cr);
            p[1] = to8(yy - 0.187324 * cb - 0.468124 * cr);
            p[0] = to8(yy + 1.8556 * cb);
            p[3] = 255;
        }
    }
    return out;
}

TEST(BgraToNv12, RoundTripThroughTheDefiningInverseWithinTwoLevels) {
    const int w = 256, h = 128;
    const auto px = Blocks(w, h, 7, 0, 255);
    std::vector<uint8_t> nv12(w * h * 3 / 2);
    BgraToNv12Bt709(px.data(), w * 4, w, h, nv12.data());
    // Rounding alone can cost blue 0.5 * 255 / 219 = 0.58 from luma and 0.5 * 255 / 224 * 1.8556 =
    // 1.06 from Cb, together 1.64, hence a limit of two levels.
    EXPECT_LE(WorstDifference(DecodeBt709(nv12, w, h), px), 2);
}

// libyuv works in 6-bit fixed point (one more level of error) and its BT.709
// table cannot reach a blue gain above 2.0 (the standard
// one is 2.1), so its check keeps colours whose blue difference is small.
TEST(BgraToNv12, RoundTripThroughLibyuvWithinThreeLevelsForMutedColours) {
    const int w = 128, h = 64;
    std::vector<uint8_t> px = Blocks(w, h, 11, 0, 255);
    for (size_t i = 0; i < px.size(); i += 4) {
        // Keep blue near the luma so that Cb stays within 128 +- 12.
        const int luma = (47 * px[i + 2] + 157 * px[i + 1] + 16 * px[i] + 128) >> 8;
        // Replaces blue by the grey level of the luma plus an offset from -12 to 11 taken from the
        // old blue. For a pixel of 100, 100, 100 the luma is 86, which scales back to 100; 100 %
        // 24 - 12 = -8, so blue becomes 92. Pixels of one block get the same result, so blocks
        // stay flat.
        px[i] = uint8_t(std::clamp(luma * 255 / 219 + (px[i] % 24) - 12, 0, 255));
    }
    std::vector<uint8_t> nv12(w * h * 3 / 2);
    BgraToNv12Bt709(px.data(), w * 4, w, h, nv12.data());
    std::vector<uint8_t> back(w * h * 4);
    // libyuv names formats by little-endian word, so its ARGB is B, G, R, A in memory, the same
    // layout as px. It returns 0 on success.
    ASSERT_EQ(0, libyuv::NV12ToARGBMatrix(nv12.data(), w, nv12.data() + w * h, w, back.data(),
                                          w * 4, &libyuv::kYuvH709Constants, w, h));
    EXPECT_LE(WorstDifference(back, px), 3);
}

}  // namespace
}  // namespace marlune

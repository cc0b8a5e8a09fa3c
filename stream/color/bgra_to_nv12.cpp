#include "stream/color/bgra_to_nv12.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define MARLUNE_HAVE_AVX2_PATH 1
#endif

namespace marlune {

namespace {

inline int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

inline uint8_t Luma(int r, int g, int b) {
    return static_cast<uint8_t>(Clamp(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16, 16, 235));
}

bool Usable(const uint8_t* pixels, int stride, int width, int height, const uint8_t* output) {
    const int w = width & ~1;
    const int h = height & ~1;
    return pixels && output && w > 0 && h > 0 && height >= 2 && stride >= w * 4;
}

}  // namespace

void BgraToNv12Bt709Reference(const uint8_t* pixels, int stride, int width, int height,
                              uint8_t* output) {
    if (!Usable(pixels, stride, width, height, output))
        return;
    const int w = width & ~1;
    const int h = height & ~1;
    uint8_t* luma = output;
    uint8_t* chroma = output + static_cast<size_t>(w) * h;
    for (int by = 0; by < h / 2; ++by) {
        const uint8_t* row0 = pixels + static_cast<size_t>(2 * by) * stride;
        const uint8_t* row1 = row0 + stride;
        uint8_t* y0 = luma + static_cast<size_t>(2 * by) * w;
        uint8_t* y1 = y0 + w;
        uint8_t* uv = chroma + static_cast<size_t>(by) * w;
        for (int bx = 0; bx < w / 2; ++bx) {
            const uint8_t* p00 = row0 + 8 * bx;
            const uint8_t* p01 = p00 + 4;
            const uint8_t* p10 = row1 + 8 * bx;
            const uint8_t* p11 = p10 + 4;
            y0[2 * bx] = Luma(p00[2], p00[1], p00[0]);
            y0[2 * bx + 1] = Luma(p01[2], p01[1], p01[0]);
            y1[2 * bx] = Luma(p10[2], p10[1], p10[0]);
            y1[2 * bx + 1] = Luma(p11[2], p11[1], p11[0]);
            const int b = (p00[0] + p01[0] + p10[0] + p11[0] + 2) >> 2;
            const int g = (p00[1] + p01[1] + p10[1] + p11[1] + 2) >> 2;
            const int r = (p00[2] + p01[2] + p10[2] + p11[2] + 2) >> 2;
            uv[2 * bx] = static_cast<uint8_t>(
                Clamp(((112 * b - 86 * g - 26 * r + 128) >> 8) + 128, 16, 240));
            uv[2 * bx + 1] = static_cast<uint8_t>(
                Clamp(((112 * r - 102 * g - 10 * b + 128) >> 8) + 128, 16, 240));
        }
    }
}

#if defined(__SSE2__)
namespace {

// Eight pixels of one row as three 16-bit vectors B, G, R.
inline void Split(const uint8_t* p, __m128i& b, __m128i& g, __m128i& r) {
    const __m128i mask = _mm_set1_epi32(0xFF);
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    b = _mm_packs_epi32(_mm_and_si128(v0, mask), _mm_and_si128(v1, mask));
    g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v0, 8), mask),
                        _mm_and_si128(_mm_srli_epi32(v1, 8), mask));
    r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v0, 16), mask),
                        _mm_and_si128(_mm_srli_epi32(v1, 16), mask));
}

// The luma sum stays below 65536 and the result within 16..235, so unsigned
// 16-bit lanes need neither widening nor clamping.
inline __m128i Luma8(__m128i b, __m128i g, __m128i r) {
    __m128i y = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(47)),
                              _mm_mullo_epi16(g, _mm_set1_epi16(157)));
    y = _mm_add_epi16(y, _mm_slli_epi16(b, 4));
    y = _mm_add_epi16(y, _mm_set1_epi16(128));
    return _mm_add_epi16(_mm_srli_epi16(y, 8), _mm_set1_epi16(16));
}

// Rounded means of the 2 x 2 blocks of two rows of eight pixels: four values
// in the low half of the result, 16-bit.
inline __m128i BlockMean(__m128i row0, __m128i row1) {
    const __m128i pairs = _mm_madd_epi16(_mm_add_epi16(row0, row1), _mm_set1_epi16(1));
    const __m128i mean = _mm_srai_epi32(_mm_add_epi32(pairs, _mm_set1_epi32(2)), 2);
    return _mm_packs_epi32(mean, mean);
}

// Each weighted chroma sum lies within +-28688, so signed 16-bit lanes hold
// it, and the result within 16..240 needs no clamping.
inline __m128i Chroma(__m128i a, int ka, __m128i b, int kb, __m128i c, int kc) {
    __m128i v = _mm_mullo_epi16(a, _mm_set1_epi16(static_cast<int16_t>(ka)));
    v = _mm_sub_epi16(v, _mm_mullo_epi16(b, _mm_set1_epi16(static_cast<int16_t>(kb))));
    v = _mm_sub_epi16(v, _mm_mullo_epi16(c, _mm_set1_epi16(static_cast<int16_t>(kc))));
    v = _mm_add_epi16(v, _mm_set1_epi16(128));
    return _mm_add_epi16(_mm_srai_epi16(v, 8), _mm_set1_epi16(128));
}

// Two rows, eight pixels each: eight luma bytes per row and four Cb, Cr pairs.
inline void Convert8(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1,
                     uint8_t* uv) {
    __m128i b0, g0, r0, b1, g1, r1;
    Split(row0, b0, g0, r0);
    Split(row1, b1, g1, r1);
    const __m128i luma = _mm_packus_epi16(Luma8(b0, g0, r0), Luma8(b1, g1, r1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y0), luma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y1), _mm_unpackhi_epi64(luma, luma));
    const __m128i b = BlockMean(b0, b1);
    const __m128i g = BlockMean(g0, g1);
    const __m128i r = BlockMean(r0, r1);
    const __m128i cb = Chroma(b, 112, g, 86, r, 26);
    const __m128i cr = Chroma(r, 112, g, 102, b, 10);
    const __m128i pairs = _mm_unpacklo_epi16(cb, cr);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(uv), _mm_packus_epi16(pairs, pairs));
}

}  // namespace
#endif

#if defined(MARLUNE_HAVE_AVX2_PATH)
namespace {

#define MARLUNE_AVX2 __attribute__((target("avx2"))) inline
#define MARLUNE_AVX2_VNNI __attribute__((target("avx2,avxvnni"))) inline

// Luma sums of sixteen pixels straight from their bytes. The pixels are
// biased to signed bytes so that the unsigned coefficients (157 does not fit
// a signed byte) multiply them without overflow; the bias comes back as a
// constant, together with the rounding and the offset of 16. The true sum
// lies in 0..65535, so wrapping 16-bit lanes and a logical shift give it
// exactly. Lanes hold pixels 0-3, 8-11 | 4-7, 12-15.
MARLUNE_AVX2 __m256i Luma16(__m256i p0, __m256i p1) {
    const __m256i coef = _mm256_set1_epi32(0x002F9D10);  // 16, 157, 47, 0
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i sums = _mm256_hadd_epi16(_mm256_maddubs_epi16(coef, _mm256_xor_si256(p0, bias)),
                                           _mm256_maddubs_epi16(coef, _mm256_xor_si256(p1, bias)));
    // 128 x (16 + 157 + 47) for the bias, 128 for the rounding, 16 x 256.
    return _mm256_srli_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(32384)), 8);
}

// Puts the bytes of a 32-pixel pass in order: packing works within lanes.
MARLUNE_AVX2 __m256i InOrder(__m256i packed) {
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Thirty-two luma bytes of one row from four vectors of pixels.
MARLUNE_AVX2 __m256i Luma32(const __m256i* p) {
    return InOrder(_mm256_packus_epi16(Luma16(p[0], p[1]), Luma16(p[2], p[3])));
}

// The same with dot products of four bytes, which give each pixel's sum in
// a 32-bit lane at once (the slow horizontal add is not needed). The sum
// plus the constant lies within 16 bits, so the unsigned pack keeps it.
MARLUNE_AVX2_VNNI __m256i LumaSums8(__m256i p) {
    const __m256i coef = _mm256_set1_epi32(0x002F9D10);  // 16, 157, 47, 0
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    return _mm256_dpbusd_avx_epi32(_mm256_set1_epi32(32384), coef, _mm256_xor_si256(p, bias));
}

MARLUNE_AVX2_VNNI __m256i Luma32Vnni(const __m256i* p) {
    const __m256i a = _mm256_srli_epi16(_mm256_packus_epi32(LumaSums8(p[0]), LumaSums8(p[1])), 8);
    const __m256i b = _mm256_srli_epi16(_mm256_packus_epi32(LumaSums8(p[2]), LumaSums8(p[3])), 8);
    return InOrder(_mm256_packus_epi16(a, b));
}

// The rounded means (a + b + c + d + 2) >> 2 of the 2 x 2 blocks of sixteen
// pixels of two rows, per channel, in bytes: B, G, R, x of blocks 0, 1, 4, 5
// | 2, 3, 6, 7. With u, v the rounded-up averages of the vertical pairs and
// x, y their low-bit differences, the rounded-up average of u and v is one
// too high exactly when u and v differ in parity and x or y is set (checked
// for all 2^32 inputs), so byte lanes give the mean without widening.
MARLUNE_AVX2 __m256i BlockMeans(const __m256i* top, const __m256i* bottom) {
    const __m256 u0 = _mm256_castsi256_ps(_mm256_avg_epu8(top[0], bottom[0]));
    const __m256 u1 = _mm256_castsi256_ps(_mm256_avg_epu8(top[1], bottom[1]));
    const __m256 x0 = _mm256_castsi256_ps(_mm256_xor_si256(top[0], bottom[0]));
    const __m256 x1 = _mm256_castsi256_ps(_mm256_xor_si256(top[1], bottom[1]));
    const __m256i ue = _mm256_castps_si256(_mm256_shuffle_ps(u0, u1, 0x88));
    const __m256i uo = _mm256_castps_si256(_mm256_shuffle_ps(u0, u1, 0xDD));
    const __m256i xs = _mm256_castps_si256(
        _mm256_or_ps(_mm256_shuffle_ps(x0, x1, 0x88), _mm256_shuffle_ps(x0, x1, 0xDD)));
    const __m256i high =
        _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(ue, uo), xs), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(ue, uo), high);
}

// Cb, Cr as 16-bit pairs from the block means. Two multiply-adds give
// 112B - 86G | 112R and -26R | -10B - 102G; their sum is Cb | Cr, within
// +-28560 (so no lane saturates), and after the bias of 128 x 256 the result
// lies in 16..240, so a logical shift needs no clamping.
MARLUNE_AVX2 __m256i Chroma8(__m256i means) {
    const __m256i rxbg = _mm256_shuffle_epi8(
        means, _mm256_setr_epi8(2, -1, 0, 1, 6, -1, 4, 5, 10, -1, 8, 9, 14, -1, 12, 13, 2, -1, 0, 1,
                                6, -1, 4, 5, 10, -1, 8, 9, 14, -1, 12, 13));
    const __m256i a = _mm256_maddubs_epi16(means, _mm256_set1_epi32(0x0070AA70));  // 112,-86,112,0
    const __m256i b = _mm256_maddubs_epi16(
        rxbg, _mm256_set1_epi32(static_cast<int>(0x9AF600E6)));  // -26,0,-10,-102
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), _mm256_set1_epi16(-32640)),
                             8);
}

// The same with one dot product for each of Cb and Cr, the bias in the
// accumulator; both fit the low 16 bits of their lanes.
MARLUNE_AVX2_VNNI __m256i Chroma8Vnni(__m256i means) {
    const __m256i bias = _mm256_set1_epi32(32896);
    const __m256i cb = _mm256_dpbusd_avx_epi32(
        bias, means, _mm256_set1_epi32(static_cast<int>(0x00E6AA70)));  // 112,-86,-26,0
    const __m256i cr = _mm256_dpbusd_avx_epi32(
        bias, means, _mm256_set1_epi32(static_cast<int>(0x00709AF6)));  // -10,-102,112,0
    return _mm256_srli_epi16(_mm256_blend_epi16(cb, _mm256_slli_epi32(cr, 16), 0xAA), 8);
}

MARLUNE_AVX2 void Load32(const uint8_t* p, __m256i* v) {
    for (int i = 0; i < 4; ++i)
        v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
}

MARLUNE_AVX2 void Store32(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Thirty-two pixels of two rows per pass: every pixel is loaded once and
// serves both its luma and its block's chroma. The last pass is moved back
// to end at the picture's even width (the overlap is written twice with the
// same bytes), so no column is left over; the width must be at least 32.
// Both wide kernels share this loop and differ in their luma and chroma
// steps, which need their own instruction sets and so their own functions.
#define MARLUNE_ROWS32(name, features, luma, chroma)                                      \
    __attribute__((target(features))) void name(const uint8_t* row0, const uint8_t* row1, \
                                                uint8_t* y0, uint8_t* y1, uint8_t* uv,    \
                                                int width) {                              \
        for (int x = 0;; x += 32) {                                                       \
            if (x > width - 32)                                                           \
                x = width - 32;                                                           \
            __m256i t[4], b[4];                                                           \
            Load32(row0 + 4 * x, t);                                                      \
            Load32(row1 + 4 * x, b);                                                      \
            Store32(y0 + x, luma(t));                                                     \
            Store32(y1 + x, luma(b));                                                     \
            const __m256i lo = chroma(BlockMeans(t, b));                                  \
            const __m256i hi = chroma(BlockMeans(t + 2, b + 2));                          \
            Store32(uv + x, InOrder(_mm256_packus_epi16(lo, hi)));                        \
            if (x == width - 32)                                                          \
                break;                                                                    \
        }                                                                                 \
    }

MARLUNE_ROWS32(Rows32, "avx2", Luma32, Chroma8)
MARLUNE_ROWS32(Rows32Vnni, "avx2,avxvnni", Luma32Vnni, Chroma8Vnni)

#undef MARLUNE_ROWS32
#undef MARLUNE_AVX2
#undef MARLUNE_AVX2_VNNI

using RowsFunction = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int);

RowsFunction WideRows(Nv12Kernel kernel) {
    switch (kernel) {
        case Nv12Kernel::Avx2Vnni:
            return Rows32Vnni;
        case Nv12Kernel::Avx2:
            return Rows32;
        default:
            return nullptr;
    }
}

Nv12Kernel ProbeKernel() {
    if (!__builtin_cpu_supports("avx2"))
        return Nv12Kernel::Sse2;
    // AVX-VNNI (leaf 7, sub-leaf 1, EAX bit 4) uses the same register state
    // that the AVX2 check has found the system saving.
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 1, &a, &b, &c, &d) && (a & (1u << 4)))
        return Nv12Kernel::Avx2Vnni;
    return Nv12Kernel::Avx2;
}

}  // namespace
#endif

const char* Nv12KernelName(Nv12Kernel kernel) {
    switch (kernel) {
        case Nv12Kernel::Plain:
            return "plain";
        case Nv12Kernel::Sse2:
            return "sse2";
        case Nv12Kernel::Avx2:
            return "avx2";
        case Nv12Kernel::Avx2Vnni:
            return "avx2_vnni";
    }
    return "";
}

Nv12Kernel BestNv12Kernel() {
#if defined(MARLUNE_HAVE_AVX2_PATH)
    static const Nv12Kernel best = ProbeKernel();
    return best;
#elif defined(__SSE2__)
    return Nv12Kernel::Sse2;
#else
    return Nv12Kernel::Plain;
#endif
}

void BgraToNv12Bt709(const uint8_t* pixels, int stride, int width, int height, uint8_t* output) {
    BgraToNv12Bt709With(BestNv12Kernel(), pixels, stride, width, height, output);
}

void BgraToNv12Bt709With(Nv12Kernel kernel, const uint8_t* pixels, int stride, int width,
                         int height, uint8_t* output) {
    if (!Usable(pixels, stride, width, height, output))
        return;
    if (kernel > BestNv12Kernel())
        kernel = BestNv12Kernel();
#if defined(__SSE2__)
    if (kernel == Nv12Kernel::Plain) {
        BgraToNv12Bt709Reference(pixels, stride, width, height, output);
        return;
    }
    const int w = width & ~1;
    const int h = height & ~1;
    const int vectorWidth = w & ~7;
#if defined(MARLUNE_HAVE_AVX2_PATH)
    const RowsFunction rows = w >= 32 ? WideRows(kernel) : nullptr;
#endif
    uint8_t* chroma = output + static_cast<size_t>(w) * h;
    for (int by = 0; by < h / 2; ++by) {
        const uint8_t* row0 = pixels + static_cast<size_t>(2 * by) * stride;
        const uint8_t* row1 = row0 + stride;
        uint8_t* y0 = output + static_cast<size_t>(2 * by) * w;
        uint8_t* y1 = y0 + w;
        uint8_t* uv = chroma + static_cast<size_t>(by) * w;
#if defined(MARLUNE_HAVE_AVX2_PATH)
        if (rows) {
            rows(row0, row1, y0, y1, uv, w);
            continue;
        }
#endif
        int x = 0;
        for (; x < vectorWidth; x += 8) {
            Convert8(row0 + 4 * x, row1 + 4 * x, y0 + x, y1 + x, uv + x);
        }
        if (x < w) {
            // The last columns (fewer than eight) take the plain path: a
            // two-row picture of just those columns.
            uint8_t tail[2 * 6 + 6];
            const int rest = w - x;
            BgraToNv12Bt709Reference(row0 + 4 * x, stride, rest, 2, tail);
            for (int i = 0; i < rest; ++i) {
                y0[x + i] = tail[i];
                y1[x + i] = tail[rest + i];
                uv[x + i] = tail[2 * rest + i];
            }
        }
    }
#else
    BgraToNv12Bt709Reference(pixels, stride, width, height, output);
#endif
}

}  // namespace marlune

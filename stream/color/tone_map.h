#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "stream/color/picture.h"

namespace marlune {

// What the texel values of a source mean.
enum class HdrKind : uint32_t {
    Sdr = 0,     // sRGB-encoded, passed through
    ScRgb = 1,   // linear scRGB, 1.0 = SDR white (half-float sources)
    Pq2020 = 2,  // SMPTE ST 2084 encoded BT.2020 (10-bit sources on an HDR display)
};

HdrKind HdrKindOf(PixelFormat format, bool displayHdr);

using Rgb = std::array<float, 3>;

// The per-pixel maths of the GPU converter, in 32-bit float, so that the CPU
// path and the tests share one definition.
float LinearToSrgb(float c);
float PqToLinearNits(float pq);
Rgb ToSrgb(Rgb rgb, HdrKind mode, float sdrWhiteScale);
// Normalised 0..1 plane values.
float ShaderLuma(const Rgb& srgb);
void ShaderChroma(const Rgb& srgb, float* cb, float* cr);

// One texel of a picture as the shader's Load sees it (before ToSrgb).
Rgb LoadTexel(const Picture& p, int x, int y);
float HalfToFloat(uint16_t h);
uint16_t FloatToHalf(float f);

// The reference of the shader pair: a full NV12 picture (even sizes) with the
// left-sited [1, 2, 1] / 4 by [1, 1] / 2 chroma filter.
void ShaderNv12(const Picture& src, HdrKind mode, float sdrWhiteScale, int evenWidth,
                int evenHeight, std::vector<uint8_t>* out);

// The tone-map pass: an 8-bit BGRA copy of any picture.
void ToneMapToBgra(const Picture& src, HdrKind mode, float sdrWhiteScale, Picture* out);

// The conversion every captured picture takes on the CPU: SDR BGRA goes
// straight through the integer converter, anything else is tone-mapped to
// BGRA first. False for an empty picture or output size.
bool ConvertPictureToNv12(const Picture& src, bool displayHdr, float sdrWhiteScale, int evenWidth,
                          int evenHeight, std::vector<uint8_t>* out);

// The converter's shader program text (entry points vsMain, psY, psUV, psTonemap).
extern const char* const kNv12ShaderText;

}  // namespace marlune

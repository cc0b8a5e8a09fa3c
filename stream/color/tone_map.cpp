#include "stream/color/tone_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "stream/color/bgra_to_nv12.h"

namespace marlune {

HdrKind HdrKindOf(PixelFormat format, bool displayHdr) {
    if (format == PixelFormat::Rgba16Float)
        return HdrKind::ScRgb;
    if (format == PixelFormat::Rgb10A2 && displayHdr)
        return HdrKind::Pq2020;
    return HdrKind::Sdr;
}

float LinearToSrgb(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    if (c < 0.0031308f)
        return 12.92f * c;
    return 1.055f * std::pow(std::max(c, 0.0031308f), 1.0f / 2.4f) - 0.055f;
}

float PqToLinearNits(float pq) {
    const float m1 = 2610.0f / 16384.0f;
    const float m2 = 2523.0f / 32.0f;
    const float c1 = 3424.0f / 4096.0f;
    const float c2 = 2413.0f / 128.0f;
    const float c3 = 2392.0f / 128.0f;
    const float np = std::pow(std::clamp(pq, 0.0f, 1.0f), 1.0f / m2);
    return std::pow(std::max(np - c1, 0.0f) / std::max(c2 - c3 * np, 0.000001f), 1.0f / m1) *
           10000.0f;
}

Rgb ToSrgb(Rgb rgb, HdrKind mode, float sdrWhiteScale) {
    if (mode == HdrKind::Sdr)
        return rgb;
    const float white = std::max(sdrWhiteScale, 1.0f);
    if (mode == HdrKind::ScRgb) {
        for (float& c : rgb)
            c = std::max(c, 0.0f) / white;
    } else {
        const Rgb n{PqToLinearNits(rgb[0]), PqToLinearNits(rgb[1]), PqToLinearNits(rgb[2])};
        const Rgb bt709{1.6604910f * n[0] - 0.5876411f * n[1] - 0.0728499f * n[2],
                        -0.1245505f * n[0] + 1.1328999f * n[1] - 0.0083494f * n[2],
                        -0.0181508f * n[0] - 0.1005789f * n[1] + 1.1187297f * n[2]};
        for (int i = 0; i < 3; ++i)
            rgb[i] = std::max(bt709[i], 0.0f) / (white * 80.0f);
    }
    const float peak = std::max({rgb[0], rgb[1], rgb[2]});
    if (peak > 1.0f) {
        for (float& c : rgb)
            c /= peak;
    }
    return {LinearToSrgb(rgb[0]), LinearToSrgb(rgb[1]), LinearToSrgb(rgb[2])};
}

float ShaderLuma(const Rgb& c) {
    return std::clamp(
        (16.0f + 219.0f * (0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2])) / 255.0f, 0.0f, 1.0f);
}

void ShaderChroma(const Rgb& c, float* cb, float* cr) {
    *cb = std::clamp(
        (128.0f + 224.0f * (-0.114572f * c[0] - 0.385428f * c[1] + 0.5f * c[2])) / 255.0f, 0.0f,
        1.0f);
    *cr =
        std::clamp((128.0f + 224.0f * (0.5f * c[0] - 0.454153f * c[1] - 0.045847f * c[2])) / 255.0f,
                   0.0f, 1.0f);
}

float HalfToFloat(uint16_t h) {
    const uint32_t sign = (h & 0x8000u) << 16;
    const uint32_t exp = (h >> 10) & 0x1F;
    const uint32_t man = h & 0x3FF;
    float f;
    if (exp == 0) {
        f = std::ldexp(static_cast<float>(man), -24);
    } else if (exp == 31) {
        f = man ? NAN : INFINITY;
    } else {
        f = std::ldexp(static_cast<float>(man | 0x400), static_cast<int>(exp) - 25);
    }
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    bits |= sign;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint16_t FloatToHalf(float f) {
    const uint16_t sign = std::signbit(f) ? 0x8000 : 0;
    f = std::fabs(f);
    if (std::isnan(f))
        return sign | 0x7E00;
    if (f >= 65520.0f)
        return sign | 0x7C00;
    if (f < std::ldexp(1.0f, -14)) {
        return sign | static_cast<uint16_t>(std::lround(f * std::ldexp(1.0f, 24)));
    }
    int e = 0;
    const float m = std::frexp(f, &e);  // f = m * 2^e, m in [0.5, 1)
    long mant = std::lround((m * 2.0f - 1.0f) * 1024.0f);
    int exp = e - 1 + 15;
    if (mant == 1024) {
        mant = 0;
        ++exp;
    }
    return sign | static_cast<uint16_t>(exp << 10) | static_cast<uint16_t>(mant);
}

Rgb LoadTexel(const Picture& p, int x, int y) {
    const uint8_t* px = p.Row(y);
    switch (p.format) {
        case PixelFormat::Bgra8: {
            const uint8_t* q = px + 4 * x;
            return {q[2] / 255.0f, q[1] / 255.0f, q[0] / 255.0f};
        }
        case PixelFormat::Rgba16Float: {
            uint16_t h[4];
            std::memcpy(h, px + 8 * x, 8);
            return {HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2])};
        }
        case PixelFormat::Rgb10A2: {
            uint32_t v;
            std::memcpy(&v, px + 4 * x, 4);
            return {(v & 0x3FF) / 1023.0f, ((v >> 10) & 0x3FF) / 1023.0f,
                    ((v >> 20) & 0x3FF) / 1023.0f};
        }
    }
    return {0, 0, 0};
}

namespace {

uint8_t Unorm8(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

Rgb Mix(const Rgb& a, float wa, const Rgb& b, float wb) {
    return {a[0] * wa + b[0] * wb, a[1] * wa + b[1] * wb, a[2] * wa + b[2] * wb};
}

}  // namespace

void ShaderNv12(const Picture& src, HdrKind mode, float white, int ew, int eh,
                std::vector<uint8_t>* out) {
    out->assign(static_cast<size_t>(ew) * eh * 3 / 2, 0);
    const int w = src.width, h = src.height;
    if (w <= 0 || h <= 0)
        return;
    auto texel = [&](int x, int y) {
        return ToSrgb(LoadTexel(src, std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)), mode,
                      white);
    };
    for (int y = 0; y < eh; ++y) {
        for (int x = 0; x < ew; ++x)
            (*out)[y * ew + x] = Unorm8(ShaderLuma(texel(x, y)));
    }
    // Both forms of the chroma filter reduce to the same weights: columns
    // 2X-1, 2X, 2X+1 with 1/4, 1/2, 1/4 (clamped at the edges) and rows 2Y,
    // 2Y+1 with 1/2 each. Mode 0 gets there through two bilinear samples,
    // the HDR modes through six loads converted before filtering.
    for (int by = 0; by < eh / 2; ++by) {
        for (int bx = 0; bx < ew / 2; ++bx) {
            const int x0 = std::max(2 * bx - 1, 0), x1 = std::min(2 * bx, w - 1),
                      x2 = std::min(2 * bx + 1, w - 1);
            const int y0 = std::min(2 * by, h - 1), y1 = std::min(2 * by + 1, h - 1);
            auto row = [&](int yy) {
                return Mix(Mix(texel(x0, yy), 0.25f, texel(x1, yy), 0.5f), 1.0f, texel(x2, yy),
                           0.25f);
            };
            const Rgb c = Mix(row(y0), 0.5f, row(y1), 0.5f);
            float cb, cr;
            ShaderChroma(c, &cb, &cr);
            uint8_t* uv = out->data() + static_cast<size_t>(ew) * eh + by * ew + 2 * bx;
            uv[0] = Unorm8(cb);
            uv[1] = Unorm8(cr);
        }
    }
}

void ToneMapToBgra(const Picture& src, HdrKind mode, float white, Picture* out) {
    out->Reset(src.width, src.height, PixelFormat::Bgra8);
    for (int y = 0; y < src.height; ++y) {
        uint8_t* row = out->Row(y);
        for (int x = 0; x < src.width; ++x) {
            const Rgb c = ToSrgb(LoadTexel(src, x, y), mode, white);
            row[4 * x + 0] = Unorm8(c[2]);
            row[4 * x + 1] = Unorm8(c[1]);
            row[4 * x + 2] = Unorm8(c[0]);
            row[4 * x + 3] = 255;
        }
    }
}

bool ConvertPictureToNv12(const Picture& src, bool displayHdr, float white, int ew, int eh,
                          std::vector<uint8_t>* out) {
    if (src.width < 2 || src.height < 2 || ew < 2 || eh < 2)
        return false;
    out->resize(static_cast<size_t>(ew) * eh * 3 / 2);
    const HdrKind mode = HdrKindOf(src.format, displayHdr);
    if (src.format == PixelFormat::Bgra8 && mode == HdrKind::Sdr && src.width >= ew &&
        src.height >= eh) {
        BgraToNv12Bt709(src.Data(), src.stride, ew, eh, out->data());
        return true;
    }
    Picture bgra;
    ToneMapToBgra(src, mode, white, &bgra);
    if (bgra.width < ew || bgra.height < eh)
        return false;
    BgraToNv12Bt709(bgra.Data(), bgra.stride, ew, eh, out->data());
    return true;
}

}  // namespace marlune

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace marlune {

enum class PixelFormat {
    Bgra8,        // 8-bit B, G, R, A (sRGB)
    Rgba16Float,  // half-float R, G, B, A, linear scRGB (1.0 = SDR white)
    Rgb10A2,      // 10-bit R, G, B and 2-bit A in one little-endian word
};

// A captured picture in CPU memory.
struct Picture {
    int width = 0;
    int height = 0;
    int stride = 0;
    PixelFormat format = PixelFormat::Bgra8;
    std::vector<uint8_t> pixels;

    void Reset(int w, int h, PixelFormat f = PixelFormat::Bgra8) {
        width = w;
        height = h;
        format = f;
        stride = w * (f == PixelFormat::Rgba16Float ? 8 : 4);
        pixels.assign(static_cast<size_t>(stride) * (h > 0 ? h : 0), 0);
    }
    uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride; }
};

}  // namespace marlune

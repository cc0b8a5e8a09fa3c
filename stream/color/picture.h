#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace marlune {

enum class PixelFormat {
    Bgra8,        // 8-bit B, G, R, A (sRGB)
    Rgba16Float,  // half-float R, G, B, A, linear scRGB (1.0 = SDR white)
    Rgb10A2,      // 10-bit R, G, B and 2-bit A in one little-endian word
};

// A captured picture in CPU memory: pixels of its own, or pixels it shares
// with the image they were grabbed into.
struct Picture {
    int width = 0;
    int height = 0;
    int stride = 0;
    PixelFormat format = PixelFormat::Bgra8;
    std::vector<uint8_t> pixels;
    // Shared pixels, when set (pixels then stays empty): the holder keeps
    // them alive and unchanged while any picture refers to them. A write
    // through Row first copies them into pixels of the picture's own.
    std::shared_ptr<const uint8_t> shared;

    void Reset(int w, int h, PixelFormat f = PixelFormat::Bgra8) {
        shared.reset();
        width = w;
        height = h;
        format = f;
        stride = w * (f == PixelFormat::Rgba16Float ? 8 : 4);
        pixels.assign(static_cast<size_t>(stride) * (h > 0 ? h : 0), 0);
    }
    // Refers to BGRA pixels held elsewhere, without copying them.
    void Share(int w, int h, int rowStride, std::shared_ptr<const uint8_t> data) {
        width = w;
        height = h;
        format = PixelFormat::Bgra8;
        stride = rowStride;
        pixels.clear();
        shared = std::move(data);
    }
    const uint8_t* Data() const { return shared ? shared.get() : pixels.data(); }
    uint8_t* Row(int y) {
        if (shared) {
            pixels.assign(shared.get(), shared.get() + static_cast<size_t>(stride) * height);
            shared.reset();
        }
        return pixels.data() + static_cast<size_t>(y) * stride;
    }
    const uint8_t* Row(int y) const { return Data() + static_cast<size_t>(y) * stride; }
};

}  // namespace marlune

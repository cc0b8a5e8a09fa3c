// Feeds arbitrary bytes to the clipboard's picture decoding (PNG, JPEG,
// GIF). Whatever decodes must be a bitmap of the size its header declares,
// within the limits; only a decoded PNG keeps its own bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clipboard/bridge/clipboard_image.h"

namespace marlune {

namespace {

constexpr size_t kV5HeaderBytes = 124;

uint32_t U32At(const std::string& s, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, &s[at], 4);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const ClipboardImage img = decode_clipboard_image(bytes);
    if (img.bitmap.empty()) {
        if (!img.png.empty()) {
            std::abort();
        }
        return 0;
    }
    if (img.bitmap.size() < kV5HeaderBytes) {
        std::abort();
    }
    const uint32_t w = U32At(img.bitmap, 4);
    const uint32_t h = U32At(img.bitmap, 8);
    if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide ||
        uint64_t{w} * h * 4 > kMaxImagePixelBytes ||
        img.bitmap.size() != kV5HeaderBytes + size_t{w} * h * 4 ||
        U32At(img.bitmap, 20) != w * h * 4) {
        std::abort();
    }
    if (!img.png.empty() && img.png != bytes) {
        std::abort();
    }
    return 0;
}

}  // namespace marlune

// PNG pictures through libpng's simplified reader.

#include <png.h>

#include <cstring>

#include "clipboard/bridge/image_decoders.h"

namespace marlune {

namespace {

constexpr size_t kSignatureBytes = 8;
// Length, type and CRC around each chunk's data.
constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kChunkCrcBytes = 4;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

uint32_t ReadBigEndian32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Every chunk is there in full, up to and including IEND: a cut-off file
// is refused before its pixels are allocated.
bool PngIsComplete(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t at = kSignatureBytes;
    while (bytes.size() - at >= kChunkHeaderBytes) {
        const uint32_t length = ReadBigEndian32(p + at);
        if (length > kMaxChunkLength) {
            return false;
        }
        const bool end = std::memcmp(p + at + 4, "IEND", 4) == 0;
        const size_t chunk = kChunkHeaderBytes + static_cast<size_t>(length) + kChunkCrcBytes;
        if (bytes.size() - at < chunk) {
            return false;
        }
        if (end) {
            return true;
        }
        at += chunk;
    }
    return false;
}

}  // namespace

bool LooksLikePng(std::string_view bytes) {
    return bytes.size() >= kSignatureBytes &&
           png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, kSignatureBytes) == 0;
}

std::string DecodePngBitmap(std::string_view bytes) {
    if (!PngIsComplete(bytes)) {
        return {};
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return {};
    }
    if (!ClipboardBitmap::SizeAllowed(image.width, image.height)) {
        png_image_free(&image);
        return {};
    }
    image.format = PNG_FORMAT_BGRA;
    ClipboardBitmap bitmap(image.width, image.height);
    // With a negative stride libpng starts at the end of the buffer, which
    // is the bitmap's top row.
    const int stride = -static_cast<int>(image.width * 4);
    if (!png_image_finish_read(&image, nullptr, bitmap.Row(image.height - 1), stride, nullptr)) {
        png_image_free(&image);
        return {};
    }
    return bitmap.Take();
}

}  // namespace marlune

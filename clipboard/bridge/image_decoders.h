#pragma once
// The decoders behind load_clipboard_image, one per container, and the
// bitmap they fill. Every decoder first checks that the stream is complete
// and that the declared size is within the limits, and only then allocates
// the pixels, so that a small file can never make the host allocate much.

#include <cstdint>
#include <string>
#include <string_view>

namespace marlune {

// A bottom-up 32-bit BGRA bitmap behind a BITMAPV5HEADER, written top row
// first.
class ClipboardBitmap {
  public:
    // Width and height within the image limits.
    static bool SizeAllowed(uint32_t width, uint32_t height);

    // Header and zeroed pixels; the size must be allowed.
    ClipboardBitmap(uint32_t width, uint32_t height);
    // The pixels of row y counted from the top, 4 bytes a pixel (B, G, R, A).
    uint8_t* Row(uint32_t y);
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    std::string Take() { return std::move(dib_); }

  private:
    uint32_t width_;
    uint32_t height_;
    std::string dib_;
};

// Each gives the bitmap, or an empty text when the bytes are not a whole
// image of that kind within the limits.
std::string DecodePngBitmap(std::string_view bytes);
std::string DecodeJpegBitmap(std::string_view bytes);
std::string DecodeGifBitmap(std::string_view bytes);

bool LooksLikePng(std::string_view bytes);
bool LooksLikeJpeg(std::string_view bytes);
bool LooksLikeGif(std::string_view bytes);

}  // namespace marlune

#pragma once
// A picture for the clipboard made from an image file: the pixels as a
// bottom-up 32-bit BGRA bitmap behind a BITMAPV5HEADER, and the file's own
// bytes when it is a PNG.

#include <cstddef>
#include <cstdint>
#include <string>

namespace marlune {

struct ClipboardImage {
    std::string bitmap;  // empty when the file could not be decoded
    std::string png;
};

inline constexpr size_t kMaxImageFileBytes = 33554432;  // 32 MiB
inline constexpr uint32_t kMaxImageSide = 16384;
inline constexpr uint64_t kMaxImagePixelBytes = 67108864;  // width x height x 4

ClipboardImage load_clipboard_image(const std::string& path);
// The same for bytes already read (the fuzz target's way in).
ClipboardImage decode_clipboard_image(const std::string& bytes);

}  // namespace marlune

#include "clipboard/bridge/clipboard_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "clipboard/bridge/image_decoders.h"

namespace marlune {

namespace {

constexpr size_t kReadPiece = 1048576;
constexpr uint32_t kV5HeaderBytes = 124;

// One image is decoded at a time in the process.
std::mutex g_decodeMutex;

void PutU32(std::string& s, size_t at, uint32_t v) {
    std::memcpy(&s[at], &v, 4);
}

// BITMAPV5HEADER for a bottom-up 32-bit BGRA picture with alpha.
std::string V5Header(uint32_t width, uint32_t height) {
    std::string h(kV5HeaderBytes, '\0');
    PutU32(h, 0, kV5HeaderBytes);
    PutU32(h, 4, width);
    PutU32(h, 8, height);
    h[12] = 1;         // planes
    h[14] = 32;        // bits per pixel
    PutU32(h, 16, 3);  // BI_BITFIELDS
    PutU32(h, 20, width * height * 4);
    PutU32(h, 40, 0x00FF0000);
    PutU32(h, 44, 0x0000FF00);
    PutU32(h, 48, 0x000000FF);
    PutU32(h, 52, 0xFF000000);
    PutU32(h, 56, 0x73524742);  // LCS_sRGB
    PutU32(h, 108, 4);          // LCS_GM_IMAGES
    return h;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<uint64_t>(st.st_size) <= kMaxImageFileBytes;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t at = 0;
        while (at < out.size()) {
            const ssize_t n = read(fd, &out[at], std::min(kReadPiece, out.size() - at));
            if (n <= 0) {
                ok = false;
                break;
            }
            at += static_cast<size_t>(n);
        }
    }
    close(fd);
    return ok;
}

}  // namespace

bool ClipboardBitmap::SizeAllowed(uint32_t w, uint32_t h) {
    return w >= 1 && h >= 1 && w <= kMaxImageSide && h <= kMaxImageSide &&
           static_cast<uint64_t>(w) * h * 4 <= kMaxImagePixelBytes;
}

ClipboardBitmap::ClipboardBitmap(uint32_t width, uint32_t height)
    : width_(width), height_(height), dib_(V5Header(width, height)) {
    dib_.resize(kV5HeaderBytes + static_cast<size_t>(width) * 4 * height);
}

uint8_t* ClipboardBitmap::Row(uint32_t y) {
    const size_t stride = static_cast<size_t>(width_) * 4;
    return reinterpret_cast<uint8_t*>(&dib_[kV5HeaderBytes + stride * (height_ - 1 - y)]);
}

ClipboardImage decode_clipboard_image(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(g_decodeMutex);
    ClipboardImage img;
    if (LooksLikePng(bytes)) {
        img.bitmap = DecodePngBitmap(bytes);
        // Only a PNG that decoded goes on the clipboard as itself too.
        if (!img.bitmap.empty()) {
            img.png = bytes;
        }
    } else if (LooksLikeJpeg(bytes)) {
        img.bitmap = DecodeJpegBitmap(bytes);
    } else if (LooksLikeGif(bytes)) {
        img.bitmap = DecodeGifBitmap(bytes);
    }
    return img;
}

ClipboardImage load_clipboard_image(const std::string& path) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
        return {};
    }
    return decode_clipboard_image(bytes);
}

}  // namespace marlune

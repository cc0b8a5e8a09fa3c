#include "clipboard/bridge/clipboard_image.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace marlune {

namespace {

constexpr size_t kReadPiece = 1048576;
constexpr uint32_t kV5HeaderBytes = 124;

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

bool SizeAllowed(uint32_t w, uint32_t h) {
    return w >= 1 && h >= 1 && w <= kMaxImageSide && h <= kMaxImageSide &&
           static_cast<uint64_t>(w) * h * 4 <= kMaxImagePixelBytes;
}

std::string DecodePng(const std::string& bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return {};
    }
    // The declared size is checked before anything is allocated for it.
    if (!SizeAllowed(image.width, image.height)) {
        png_image_free(&image);
        return {};
    }
    image.format = PNG_FORMAT_BGRA;
    const uint32_t stride = image.width * 4;
    std::string out = V5Header(image.width, image.height);
    out.resize(kV5HeaderBytes + static_cast<size_t>(stride) * image.height);
    // A negative stride writes the rows bottom-up, as the bitmap wants.
    if (!png_image_finish_read(&image, nullptr, &out[kV5HeaderBytes], -static_cast<int>(stride),
                               nullptr)) {
        png_image_free(&image);
        return {};
    }
    return out;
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

ClipboardImage decode_clipboard_image(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(g_decodeMutex);
    ClipboardImage img;
    if (bytes.size() >= 8 &&
        png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0) {
        img.bitmap = DecodePng(bytes);
        if (!img.bitmap.empty()) {
            img.png = bytes;
        }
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

// GIF pictures through giflib: the first frame, at its own size, with its
// transparent colour as transparent pixels.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "clipboard/bridge/image_decoders.h"

namespace marlune {

namespace {

constexpr size_t kHeaderBytes = 13;  // signature, version, logical screen descriptor
constexpr size_t kImageDescriptorBytes = 9;
constexpr unsigned char kExtensionIntroducer = 0x21;
constexpr unsigned char kImageSeparator = 0x2C;
constexpr unsigned char kColorTableFlag = 0x80;
constexpr unsigned char kColorTableSizeMask = 0x07;
constexpr unsigned char kTransparentFlag = 0x01;
constexpr int kGraphicsControlBytes = 4;

// The bytes of a colour table whose size field is `flags`.
size_t ColorTableBytes(unsigned char flags) {
    return (flags & kColorTableFlag) ? 3u * (2u << (flags & kColorTableSizeMask)) : 0;
}

// Skips a run of data sub-blocks up to its zero terminator; false when the
// stream ends first.
bool SkipSubBlocks(std::string_view b, size_t& at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    for (;;) {
        if (at >= b.size()) {
            return false;
        }
        const size_t length = p[at++];
        if (length == 0) {
            return true;
        }
        if (b.size() - at < length) {
            return false;
        }
        at += length;
    }
}

// The stream holds the first frame in full: a cut-off file is refused
// before its pixels are allocated.
bool GifFirstFrameIsComplete(std::string_view b) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    if (b.size() < kHeaderBytes) {
        return false;
    }
    size_t at = kHeaderBytes + ColorTableBytes(p[10]);
    for (;;) {
        if (at >= b.size()) {
            return false;
        }
        const unsigned char block = p[at++];
        if (block == kExtensionIntroducer) {
            ++at;  // the extension's label
            if (!SkipSubBlocks(b, at)) {
                return false;
            }
        } else if (block == kImageSeparator) {
            if (b.size() - at < kImageDescriptorBytes) {
                return false;
            }
            at += kImageDescriptorBytes + ColorTableBytes(p[at + kImageDescriptorBytes - 1]);
            ++at;  // the LZW minimum code size
            return SkipSubBlocks(b, at);
        } else {
            return false;  // the trailer, or no GIF block: no first frame
        }
    }
}

struct MemoryReader {
    std::string_view bytes;
    size_t at = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int wanted) {
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    const size_t n =
        std::min(static_cast<size_t>(wanted < 0 ? 0 : wanted), r->bytes.size() - r->at);
    std::memcpy(out, r->bytes.data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// The row order of the stored lines: interlaced frames are stored in four
// passes.
std::vector<uint32_t> StoredRowOrder(uint32_t height, bool interlaced) {
    std::vector<uint32_t> order;
    order.reserve(height);
    if (!interlaced) {
        for (uint32_t y = 0; y < height; ++y) {
            order.push_back(y);
        }
        return order;
    }
    constexpr uint32_t kPassStart[] = {0, 4, 2, 1};
    constexpr uint32_t kPassStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (uint32_t y = kPassStart[pass]; y < height; y += kPassStep[pass]) {
            order.push_back(y);
        }
    }
    return order;
}

std::string DecodeFrame(GifFileType* gif, int transparent) {
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
        return {};
    }
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (colors == nullptr || desc.Width <= 0 || desc.Height <= 0) {
        return {};
    }
    const auto width = static_cast<uint32_t>(desc.Width);
    const auto height = static_cast<uint32_t>(desc.Height);
    if (!ClipboardBitmap::SizeAllowed(width, height)) {
        return {};
    }
    ClipboardBitmap bitmap(width, height);
    std::vector<GifPixelType> line(width);
    for (uint32_t y : StoredRowOrder(height, desc.Interlace)) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
            return {};
        }
        uint8_t* out = bitmap.Row(y);
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            const int index = line[x];
            if (index == transparent) {
                continue;  // the bitmap starts transparent black
            }
            const GifColorType c =
                index < colors->ColorCount ? colors->Colors[index] : GifColorType{0, 0, 0};
            out[0] = c.Blue;
            out[1] = c.Green;
            out[2] = c.Red;
            out[3] = 0xFF;
        }
    }
    return bitmap.Take();
}

}  // namespace

bool LooksLikeGif(std::string_view bytes) {
    return bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a";
}

std::string DecodeGifBitmap(std::string_view bytes) {
    if (!GifFirstFrameIsComplete(bytes)) {
        return {};
    }
    MemoryReader reader{bytes};
    int error = 0;
    GifHandle gif(DGifOpen(&reader, ReadFromMemory, &error));
    if (!gif) {
        return {};
    }
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            return {};
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            return DecodeFrame(gif.get(), transparent);
        }
        if (type != EXTENSION_RECORD_TYPE) {
            return {};
        }
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) {
            return {};
        }
        // Graphics control: flags, delay (two bytes), transparent index.
        if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= kGraphicsControlBytes) {
            transparent = (ext[1] & kTransparentFlag) ? ext[4] : -1;
        }
        while (ext != nullptr) {
            if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) {
                return {};
            }
        }
    }
}

}  // namespace marlune

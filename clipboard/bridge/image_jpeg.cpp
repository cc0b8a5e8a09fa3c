// JPEG pictures through libjpeg-turbo.

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "clipboard/bridge/image_decoders.h"

namespace marlune {

namespace {

constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;
constexpr unsigned char kEndOfImage = 0xD9;
constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kStuffedZero = 0x00;
constexpr unsigned char kTemporary = 0x01;  // TEM: a marker without a length
constexpr unsigned char kFirstRestart = 0xD0;
constexpr unsigned char kLastRestart = 0xD7;
constexpr size_t kSegmentLengthBytes = 2;

bool IsRestart(unsigned char m) {
    return m >= kFirstRestart && m <= kLastRestart;
}

// The position just past the entropy-coded data that starts at `at`: the
// first marker that is not a stuffed zero or a restart; npos when the data
// runs to the end.
size_t SkipEntropyData(std::string_view b, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    while (at < b.size()) {
        const void* ff = std::memchr(p + at, kMarkerPrefix, b.size() - at);
        if (ff == nullptr) {
            return std::string_view::npos;
        }
        at = static_cast<size_t>(static_cast<const unsigned char*>(ff) - p);
        if (at + 1 >= b.size()) {
            return std::string_view::npos;
        }
        const unsigned char next = p[at + 1];
        if (next == kStuffedZero || IsRestart(next)) {
            at += 2;
        } else if (next == kMarkerPrefix) {
            at += 1;  // fill byte before a marker
        } else {
            return at;
        }
    }
    return std::string_view::npos;
}

// The stream holds every segment and scan in full up to its end-of-image
// marker: a cut-off file is refused before anything is allocated for it
// (a progressive file would otherwise have its whole coefficient buffer
// made before the decoder notices).
bool JpegIsComplete(std::string_view b) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    size_t at = 2;  // past the start-of-image marker
    for (;;) {
        // Bytes before a marker are skipped, as the decoder skips them.
        while (at < b.size() && p[at] != kMarkerPrefix) {
            ++at;
        }
        while (at < b.size() && p[at] == kMarkerPrefix) {
            ++at;
        }
        if (at >= b.size()) {
            return false;
        }
        const unsigned char marker = p[at++];
        if (marker == kEndOfImage) {
            return true;
        }
        if (marker == kStuffedZero || marker == kTemporary || IsRestart(marker) ||
            marker == kStartOfImage) {
            continue;
        }
        if (b.size() - at < kSegmentLengthBytes) {
            return false;
        }
        const size_t length = static_cast<size_t>(p[at]) << 8 | p[at + 1];
        if (length < kSegmentLengthBytes || b.size() - at < length) {
            return false;
        }
        at += length;
        if (marker == kStartOfScan) {
            at = SkipEntropyData(b, at);
            if (at == std::string_view::npos) {
                return false;
            }
        }
    }
}

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void JpegFailed(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Missing image data is an error here, not a grey area in the picture;
// other warnings (stray bytes between segments) leave the picture whole.
void JpegMessage(j_common_ptr cinfo, int level) {
    const int code = cinfo->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
        JpegFailed(cinfo);
    }
}

// What the decoding keeps outside the frame that calls setjmp, so that an
// error jumping back loses nothing that must be released.
struct JpegDecoding {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    std::optional<ClipboardBitmap> bitmap;
    std::vector<unsigned char> inkRow;
};

// One CMYK row into BGRA. Files written with an Adobe marker store the
// inks inverted, as most CMYK JPEGs do.
void InkRowToBgra(const unsigned char* ink, uint8_t* out, uint32_t width, bool inverted) {
    for (uint32_t x = 0; x < width; ++x, ink += 4, out += 4) {
        unsigned c = ink[0], m = ink[1], y = ink[2], k = ink[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[0] = static_cast<uint8_t>(y * k / 255);
        out[1] = static_cast<uint8_t>(m * k / 255);
        out[2] = static_cast<uint8_t>(c * k / 255);
        out[3] = 0xFF;
    }
}

bool RunJpegDecoding(JpegDecoding& d, std::string_view bytes) {
    jpeg_decompress_struct& cinfo = d.cinfo;
    cinfo.err = jpeg_std_error(&d.errors.manager);
    d.errors.manager.error_exit = JpegFailed;
    d.errors.manager.emit_message = JpegMessage;
    if (setjmp(d.errors.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        return false;
    }
    if (!ClipboardBitmap::SizeAllowed(cinfo.image_width, cinfo.image_height)) {
        return false;
    }
    const bool ink = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = ink ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    const uint32_t width = cinfo.output_width;
    const uint32_t height = cinfo.output_height;
    if (!ClipboardBitmap::SizeAllowed(width, height)) {
        return false;
    }
    d.bitmap.emplace(width, height);
    if (ink) {
        d.inkRow.resize(static_cast<size_t>(width) * 4);
    }
    while (cinfo.output_scanline < height) {
        const uint32_t y = cinfo.output_scanline;
        JSAMPROW row = ink ? d.inkRow.data() : d.bitmap->Row(y);
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            return false;
        }
        if (ink) {
            InkRowToBgra(d.inkRow.data(), d.bitmap->Row(y), width, cinfo.saw_Adobe_marker);
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

bool LooksLikeJpeg(std::string_view bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == kMarkerPrefix &&
           static_cast<unsigned char>(bytes[1]) == kStartOfImage &&
           static_cast<unsigned char>(bytes[2]) == kMarkerPrefix;
}

std::string DecodeJpegBitmap(std::string_view bytes) {
    if (!JpegIsComplete(bytes)) {
        return {};
    }
    JpegDecoding d;
    std::memset(&d.cinfo, 0, sizeof d.cinfo);
    const bool ok = RunJpegDecoding(d, bytes);
    jpeg_destroy_decompress(&d.cinfo);
    return ok && d.bitmap ? d.bitmap->Take() : std::string();
}

}  // namespace marlune

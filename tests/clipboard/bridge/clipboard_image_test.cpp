// Clipboard pictures from PNG, JPEG and GIF files, made by the formats' own
// encoders (libpng, libjpeg-turbo, giflib), and the files refused before
// any large allocation.

#include "clipboard/bridge/clipboard_image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "tests/testing/temp_dir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Picks the malloc hook over the address-space limit further down. The inner test is nested
// because a compiler without __has_feature could not parse it in the same condition.
#define MARLUNE_TEST_ASAN 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace marlune {
namespace {

// Size in bytes of the BITMAPV5HEADER in front of the pixels. The pixels follow it directly, with
// no colour table between.
constexpr uint32_t kV5Header = 124;

// One pixel of a decoded bitmap, counted from the top-left corner.
struct Bgra {
    // Signed ints instead of bytes, so that differences in ExpectNear cannot wrap around.
    int b, g, r, a;
};
// Rows are stored bottom-up, so row y from the top is row h - 1 - y in memory. In a picture 4 wide
// and 3 high, pixel (0, 2) is the first one stored, at byte 124, and pixel (0, 0) is at 124 + 2 *
// 4 * 4 = 156. Four bytes per pixel leave no row padding to account for.
Bgra PixelAt(const std::string& dib, uint32_t x, uint32_t y) {
    uint32_t w = 0;
    int32_t h = 0;
    std::memcpy(&w, &dib[4], 4);
    std::memcpy(&h, &dib[8], 4);
    const size_t at = kV5Header + (static_cast<size_t>(h - 1 - y) * w + x) * 4;
    const auto* p = reinterpret_cast<const unsigned char*>(&dib[at]);
    return {p[0], p[1], p[2], p[3]};
}
uint32_t WidthOf(const std::string& dib) {
    uint32_t w = 0;
    std::memcpy(&w, &dib[4], 4);
    return w;
}
// The header field is signed, and a negative height would mean rows stored top-down. Read as
// unsigned, that becomes a huge number and fails a comparison with the real height.
uint32_t HeightOf(const std::string& dib) {
    uint32_t h = 0;
    std::memcpy(&h, &dib[8], 4);
    return h;
}

// A sample of `components` bytes for pixel (x, y).
using Painter = std::function<void(uint32_t x, uint32_t y, unsigned char* sample)>;

struct JpegOptions {
    int components = 3;  // 1 grey, 3 RGB, 4 CMYK
    bool progressive = false;
    unsigned restartInterval = 0;  // MCUs between restart markers
};

// Compresses row by row into a buffer that libjpeg allocates. The standard error handler ends the
// process on a fatal error, so no return codes are checked here.
std::string EncodeJpeg(uint32_t w, uint32_t h, const Painter& paint, JpegOptions o = {}) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = o.components;
    c.in_color_space = o.components == 1 ? JCS_GRAYSCALE : o.components == 4 ? JCS_CMYK : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. The call also resets
    // the scan script and the restart interval, so both of those come after it.
    jpeg_set_defaults(&c);
    // Quality 100 keeps the loss small enough for the tolerances of 3 and 6 used by the tests.
    jpeg_set_quality(&c, 100, TRUE);
    if (o.progressive) {
        jpeg_simple_progression(&c);
    }
    c.restart_interval = o.restartInterval;
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(w) * o.components);
    while (c.next_scanline < h) {
        for (uint32_t x = 0; x < w; ++x) {
            paint(x, c.next_scanline, &row[x * o.components]);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The bytes are copied out before the buffer is freed. libjpeg got it from malloc and leaves
    // it to the caller, even after the compressor is destroyed.
    std::string bytes(reinterpret_cast<char*>(out), size);
    free(out);
    return bytes;
}

std::string EncodeGreyPng(uint32_t w, uint32_t h, const Painter& paint) {
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            paint(x, y, &pixels[static_cast<size_t>(y) * w + x]);
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // With no buffer given, this call only works out the size needed. The second call writes, and
    // sets size to what it really used.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    out.resize(size);
    return out;
}

struct GifOptions {
    int transparent = -1;
    bool interlaced = false;
};

// Write callback for giflib: UserData is the string given to EGifOpen. Returning n reports that
// every byte was taken, and a smaller number would count as a write error.
int AppendToString(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), n);
    return n;
}

// Indices into a palette of red, green, blue and white.
std::string EncodeGif(uint32_t w, uint32_t h, const std::function<int(uint32_t, uint32_t)>& index,
                      GifOptions o = {}) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendToString, &error);
    const GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    // Transparency needs a GIF89a extension. The version is written together with the screen
    // descriptor, so it must be chosen before that.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, static_cast<int>(w), static_cast<int>(h), 2, 0, map);
    if (o.transparent >= 0) {
        GraphicsControlBlock gcb = {};
        gcb.TransparentColor = o.transparent;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        // A graphics control block applies to the image that follows it, so it goes out before the
        // image descriptor.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(w), static_cast<int>(h), o.interlaced, nullptr);
    std::vector<uint32_t> rows;
    if (o.interlaced) {
        // The four interlace passes as first row and step. For 16 rows the order is 0, 8, then 4,
        // 12, then 2, 6, 10, 14, then the odd rows. giflib writes lines in the order it gets them,
        // so the reordering has to happen here.
        for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}}) {
            for (uint32_t y = start; y < h; y += step)
                rows.push_back(y);
        }
    } else {
        for (uint32_t y = 0; y < h; ++y)
            rows.push_back(y);
    }
    std::vector<GifPixelType> line(w);
    for (uint32_t y : rows) {
        for (uint32_t x = 0; x < w; ++x)
            line[x] = static_cast<GifPixelType>(index(x, y));
        EGifPutLine(gif, line.data(), static_cast<int>(w));
    }
    EGifCloseFile(gif, &error);
    // giflib made its own copy of the colour map for the screen descriptor, so this one is still
    // ours to free.
    GifFreeMapObject(map);
    return out;
}

// Colours may differ by the tolerance because JPEG is lossy. Alpha must match exactly, since it
// tells transparent from opaque.
void ExpectNear(Bgra got, Bgra want, int tolerance, const std::string& what) {
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_EQ(got.a, want.a) << what;
}

// Red on the top half, blue on the bottom half.
void RedOverBlue(uint32_t, uint32_t y, unsigned char* s, uint32_t h) {
    const bool top = y < h / 2;
    s[0] = top ? 255 : 0;
    s[1] = 0;
    s[2] = top ? 0 : 255;
}

TEST(ClipboardImage, APngFileDecodesWithItsOwnBytesKept) {
    const std::string png =
        testing_support::ReadFile(std::string(MARLUNE_SOURCE_DIR) + "/tests/data/tiny.png");
    const ClipboardImage img = decode_clipboard_image(png);
    // The file is 4 pixels wide and 3 high at 4 bytes each, so 124 + 48 = 172 bytes. The assertion
    // comes first because PixelAt reads at computed offsets without checking them.
    ASSERT_EQ(img.bitmap.size(), kV5Header + 4 * 3 * 4);
    EXPECT_EQ(img.png, png);
    // Blue 200 everywhere, green 100 more per row down: 200 on the last row.
    ExpectNear(PixelAt(img.bitmap, 0, 2), {200, 200, PixelAt(img.bitmap, 0, 2).r, 255}, 0, "");
}

TEST(ClipboardImage, EveryFormatDecodesToATopDownPicture) {
    const uint32_t w = 16, h = 16;
    auto rgb = [&](uint32_t x, uint32_t y, unsigned char* s) { RedOverBlue(x, y, s, h); };
    auto grey = [&](uint32_t, uint32_t y, unsigned char* s) { s[0] = y < h / 2 ? 40 : 220; };
    // Full cyan ink on top, full black ink below, stored inverted as the
    // Adobe marker that libjpeg writes for CMYK says.
    auto cmyk = [&](uint32_t, uint32_t y, unsigned char* s) {
        const bool top = y < h / 2;
        s[0] = top ? 0 : 255;
        s[1] = 255;
        s[2] = 255;
        s[3] = top ? 255 : 0;
    };
    // Palette indices by quarter: 0 red and 1 green on top, 2 blue and 3 white below. Four
    // different corners reveal a picture that is flipped or mirrored, and rows left in interlaced
    // order.
    auto quarters = [](uint32_t x, uint32_t y) { return (y < 8 ? 0 : 2) + (x < 8 ? 0 : 1); };
    struct Case {
        const char* name;
        std::string bytes;
        Bgra topLeft, topRight, bottomLeft, bottomRight;
        int tolerance;
    } cases[] = {
        {"baseline jpeg",
         EncodeJpeg(w, h, rgb),
         {0, 0, 255, 255},
         {0, 0, 255, 255},
         {255, 0, 0, 255},
         {255, 0, 0, 255},
         6},
        {"progressive jpeg",
         EncodeJpeg(w, h, rgb, {.progressive = true}),
         {0, 0, 255, 255},
         {0, 0, 255, 255},
         {255, 0, 0, 255},
         {255, 0, 0, 255},
         6},
        {"jpeg with restart markers",
         EncodeJpeg(w, h, rgb, {.restartInterval = 1}),
         {0, 0, 255, 255},
         {0, 0, 255, 255},
         {255, 0, 0, 255},
         {255, 0, 0, 255},
         6},
        {"grey jpeg",
         EncodeJpeg(w, h, grey, {.components = 1}),
         {40, 40, 40, 255},
         {40, 40, 40, 255},
         {220, 220, 220, 255},
         {220, 220, 220, 255},
         3},
        {"cmyk jpeg",
         EncodeJpeg(w, h, cmyk, {.components = 4}),
         {255, 255, 0, 255},
         {255, 255, 0, 255},
         {0, 0, 0, 255},
         {0, 0, 0, 255},
         6},
        {"grey png",
         EncodeGreyPng(w, h, grey),
         {40, 40, 40, 255},
         {40, 40, 40, 255},
         {220, 220, 220, 255},
         {220, 220, 220, 255},
         0},
        {"gif",
         EncodeGif(w, h, quarters),
         {0, 0, 255, 255},
         {0, 255, 0, 255},
         {255, 0, 0, 255},
         {255, 255, 255, 255},
         0},
        {"interlaced gif",
         EncodeGif(w, h, quarters, {.interlaced = true}),
         {0, 0, 255, 255},
         {0, 255, 0, 255},
         {255, 0, 0, 255},
         {255, 255, 255, 255},
         0},
        {"gif with transparency",
         EncodeGif(w, h, quarters, {.transparent = 1}),
         {0, 0, 255, 255},
         {0, 0, 0, 0},
         {255, 0, 0, 255},
         {255, 255, 255, 255},
         0},
    };
    for (const Case& c : cases) {
        const ClipboardImage img = decode_clipboard_image(c.bytes);
        ASSERT_EQ(img.bitmap.size(), kV5Header + w * h * 4) << c.name;
        EXPECT_EQ(WidthOf(img.bitmap), w);
        EXPECT_EQ(HeightOf(img.bitmap), h);
        // Samples lie one pixel inside each corner, well away from the colour change in the
        // middle, where JPEG blurs.
        ExpectNear(PixelAt(img.bitmap, 1, 1), c.topLeft, c.tolerance, c.name);
        ExpectNear(PixelAt(img.bitmap, w - 2, 1), c.topRight, c.tolerance, c.name);
        ExpectNear(PixelAt(img.bitmap, 1, h - 2), c.bottomLeft, c.tolerance, c.name);
        ExpectNear(PixelAt(img.bitmap, w - 2, h - 2), c.bottomRight, c.tolerance, c.name);
        // Only a PNG also goes on the clipboard as its own bytes.
        EXPECT_EQ(img.png.empty(), std::string(c.name).find("png") == std::string::npos) << c.name;
    }
}

// The tiny PNG declaring 100000 x 100000 pixels, with a valid header CRC.
std::string PngBomb() {
    std::string bomb =
        testing_support::ReadFile(std::string(MARLUNE_SOURCE_DIR) + "/tests/data/tiny.png");
    // 100000 is 0x000186A0, stored big-endian as PNG requires. At 4 bytes per pixel the picture
    // would need 40 GB.
    const unsigned char side[4] = {0x00, 0x01, 0x86, 0xA0};
    // After the 8-byte signature come the chunk length, the type at 12, the width at 16 and the
    // height at 20. The CRC follows the 13 data bytes, at 29.
    std::memcpy(&bomb[16], side, 4);
    std::memcpy(&bomb[20], side, 4);
    // The CRC covers the 4 type bytes and the 13 data bytes, 17 in all. Without a matching one the
    // file could be refused as damaged, and the declared size would not be what is tested.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(&bomb[12]), 17));  // "IHDR" and its data
    const unsigned char crcBytes[4] = {
        static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    std::memcpy(&bomb[29], crcBytes, 4);
    return bomb;
}

// A JPEG whose frame header declares another size.
std::string WithJpegSize(std::string jpeg, uint16_t w, uint16_t h) {
    // Looks for the frame header, FF C0 for baseline or FF C2 for progressive, starting after the
    // 2-byte start marker. From the marker on come two bytes of length, one of precision, then
    // height at i + 5 and width at i + 7, both big-endian. Only the declared size changes, and the
    // compressed data stays that of the small picture.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        const auto m = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            jpeg[i + 5] = static_cast<char>(h >> 8);
            jpeg[i + 6] = static_cast<char>(h);
            jpeg[i + 7] = static_cast<char>(w >> 8);
            jpeg[i + 8] = static_cast<char>(w);
            break;
        }
    }
    return jpeg;
}

// Large pictures (36 MB of pixels) of which every refused form must be
// turned away without a large allocation.
constexpr uint32_t kLargeSide = 3000;
struct LargeFiles {
    std::string jpeg, progressiveJpeg, png, gif;
};
// Encoded once, on first use, and shared by the tests, since encoding four pictures of 9 million
// pixels takes time.
const LargeFiles& Large() {
    static const LargeFiles files = [] {
        auto rgb = [](uint32_t x, uint32_t y, unsigned char* s) {
            s[0] = static_cast<unsigned char>(x);
            s[1] = static_cast<unsigned char>(y);
            s[2] = static_cast<unsigned char>(x ^ y);
        };
        auto grey = [](uint32_t x, uint32_t y, unsigned char* s) {
            *s = static_cast<unsigned char>(x + y);
        };
        return LargeFiles{
            EncodeJpeg(kLargeSide, kLargeSide, rgb),
            EncodeJpeg(kLargeSide, kLargeSide, rgb, {.progressive = true}),
            EncodeGreyPng(kLargeSide, kLargeSide, grey),
            EncodeGif(kLargeSide, kLargeSide,
                      [](uint32_t x, uint32_t y) { return (x / 7 + y) % 4; }),
        };
    }();
    return files;
}

struct Refused {
    std::string name;
    std::string bytes;
};
// Builds each refused file from a valid one, so that one defect at a time is tested: a size that
// is too large or zero, or an end cut off. The 12 bytes removed from the PNG are the whole IEND
// chunk, the 2 removed from the JPEG its end marker. The GIF header is 13 bytes plus 12 for a
// palette of four colours.
std::vector<Refused> RefusedFiles() {
    const LargeFiles& l = Large();
    const std::string tinyJpeg =
        EncodeJpeg(8, 8, [](uint32_t, uint32_t, unsigned char* s) { s[0] = s[1] = s[2] = 9; });
    return {
        {"png bomb", PngBomb()},
        {"jpeg declaring 20000 x 20000", WithJpegSize(tinyJpeg, 20000, 20000)},
        {"jpeg declaring 8192 x 8192", WithJpegSize(tinyJpeg, 8192, 8192)},
        {"jpeg declaring 0 x 8", WithJpegSize(tinyJpeg, 0, 8)},
        {"truncated jpeg", l.jpeg.substr(0, l.jpeg.size() / 2)},
        {"jpeg without its end marker", l.jpeg.substr(0, l.jpeg.size() - 2)},
        {"truncated progressive jpeg", l.progressiveJpeg.substr(0, l.progressiveJpeg.size() / 2)},
        {"jpeg header alone", l.jpeg.substr(0, 700)},
        {"truncated png", l.png.substr(0, l.png.size() / 2)},
        {"png without IEND", l.png.substr(0, l.png.size() - 12)},
        {"truncated gif", l.gif.substr(0, l.gif.size() / 2)},
        {"gif header alone", l.gif.substr(0, 13 + 12)},
        {"not an image", std::string(5000, 'x')},
        {"empty", ""},
    };
}

TEST(ClipboardImage, DamagedAndOversizedFilesGiveNoPicture) {
    for (const Refused& r : RefusedFiles()) {
        EXPECT_TRUE(decode_clipboard_image(r.bytes).bitmap.empty()) << r.name;
    }
    // The whole files decode.
    EXPECT_EQ(decode_clipboard_image(Large().jpeg).bitmap.size(),
              kV5Header + size_t{kLargeSide} * kLargeSide * 4);
    EXPECT_FALSE(decode_clipboard_image(Large().gif).bitmap.empty());
}

// A child decodes with every allocation above kCap refused or reported: a
// malloc hook under AddressSanitizer (whose shadow memory rules out an
// address-space limit), RLIMIT_AS otherwise.
constexpr size_t kCap = 4u * 1024 * 1024;
// Exit codes of the child. Any other value, such as 3 when the cap could not be set up, matches no
// expectation and fails the test.
constexpr int kExitRefused = 0;
constexpr int kExitDecoded = 1;
constexpr int kExitLargeAllocation = 2;

#ifdef MARLUNE_TEST_ASAN
void OnMalloc(const volatile void*, size_t size) {
    // Exactly 4 MiB still passes. The hook runs inside the allocation, so the child leaves at once
    // with _exit and never gets to use the memory.
    if (size > kCap) {
        _exit(kExitLargeAllocation);
    }
}
void OnFree(const volatile void*) {}
#endif

void CapAllocations() {
#ifdef MARLUNE_TEST_ASAN
    // Both hooks are needed for either to be installed.
    if (__sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) == 0) {
        _exit(3);
    }
#else
    // The first field of statm is the size of the whole address space in pages. The limit has to
    // start from it, because the child inherits everything the parent had mapped.
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) {
        _exit(3);
    }
    std::fclose(statm);
    // Leaves 16 MiB of new address space, enough for small working buffers but not for the 36 MB
    // of a large picture.
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + 4 * kCap;
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_AS, &rl);
#endif
}

// The child's verdict; a child killed by the failed allocation (an
// uncaught std::bad_alloc) counts as a large allocation.
int DecodeUnderCap(const std::string& bytes) {
    const pid_t pid = fork();
    if (pid == 0) {
        CapAllocations();
        const bool decoded = !decode_clipboard_image(bytes).bitmap.empty();
        // _exit skips the exit handlers and the buffered output inherited from the parent, which
        // would otherwise run or be printed twice.
        _exit(decoded ? kExitDecoded : kExitRefused);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        // Another signal is reported as 100 plus its number, so a segmentation fault shows up as
        // 111 and cannot be mistaken for an exit code.
        return WTERMSIG(status) == SIGABRT ? kExitLargeAllocation : 100 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

TEST(ClipboardImage, RefusedFilesMakeNoLargeAllocation) {
    // The cap bites: a whole large picture cannot be decoded under it.
    EXPECT_EQ(DecodeUnderCap(Large().jpeg), kExitLargeAllocation);
    for (const Refused& r : RefusedFiles()) {
        EXPECT_EQ(DecodeUnderCap(r.bytes), kExitRefused) << r.name;
    }
}

TEST(ClipboardImage, FilesAreReadWholeAndNeverThroughALink) {
    testing_support::TempDir dir;
    const std::string gif = EncodeGif(4, 4, [](uint32_t, uint32_t) { return 3; });
    ASSERT_TRUE(testing_support::WriteFile(dir / "a.gif", gif));
    EXPECT_FALSE(load_clipboard_image(dir / "a.gif").bitmap.empty());
    // The link points to the file that has just loaded, so an empty result can only come from the
    // link itself.
    ASSERT_EQ(symlink((dir / "a.gif").c_str(), (dir / "l.gif").c_str()), 0);
    EXPECT_TRUE(load_clipboard_image(dir / "l.gif").bitmap.empty());
    ASSERT_TRUE(testing_support::WriteFile(dir / "empty.gif", ""));
    EXPECT_TRUE(load_clipboard_image(dir / "empty.gif").bitmap.empty());
    // A directory can be opened for reading like a file, so it is tried too and must give no
    // picture.
    EXPECT_TRUE(load_clipboard_image(dir.path()).bitmap.empty());
}

}  // namespace
}  // namespace marlune

// The icon is the browser client's own design (web/icon.svg: a dark rounded
// square with a teal screen on its stand and a light trend line), drawn at
// the size asked, with 4x4 supersampling for its edges, and encoded with
// libpng.

#include "host/api/app_icon.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

namespace marlune {

namespace {

// The design's own units: a 64 x 64 square.
constexpr double kDesignSize = 64;
constexpr int kSamplesPerAxis = 4;

struct Rgb {
    double r, g, b;
};
constexpr Rgb kBackground{0x18, 0x20, 0x27};
constexpr Rgb kScreen{0x3f, 0xb6, 0xa8};
constexpr Rgb kTrend{0xe8, 0xed, 0xf1};

struct Point {
    double x, y;
};

// Signed distance to a rounded rectangle (negative inside).
double RoundedRectDistance(Point p, double x, double y, double w, double h, double r) {
    const double cx = x + w / 2, cy = y + h / 2;
    const double qx = std::abs(p.x - cx) - (w / 2 - r);
    const double qy = std::abs(p.y - cy) - (h / 2 - r);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - r;
}

double SegmentDistance(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double t =
        std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// What covers a point of the design, from the top layer down: the colour
// and whether anything does.
bool Shade(Point p, Rgb* colour) {
    constexpr std::array<Point, 4> trend{{{22, 34}, {29, 26}, {34, 31}, {42, 22}}};
    for (size_t i = 0; i + 1 < trend.size(); ++i) {
        if (SegmentDistance(p, trend[i], trend[i + 1]) <= 3.5 / 2) {
            *colour = kTrend;
            return true;
        }
    }
    const bool frame = std::abs(RoundedRectDistance(p, 10, 14, 44, 28, 4)) <= 2;
    const bool stand =
        SegmentDistance(p, {24, 50}, {40, 50}) <= 2 || SegmentDistance(p, {32, 42}, {32, 50}) <= 2;
    if (frame || stand) {
        *colour = kScreen;
        return true;
    }
    if (RoundedRectDistance(p, 0, 0, 64, 64, 14) <= 0) {
        *colour = kBackground;
        return true;
    }
    return false;
}

std::vector<uint8_t> DrawIcon(int size) {
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
    const double scale = kDesignSize / size;
    constexpr int kSamples = kSamplesPerAxis * kSamplesPerAxis;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0;
            int covered = 0;
            for (int sy = 0; sy < kSamplesPerAxis; ++sy) {
                for (int sx = 0; sx < kSamplesPerAxis; ++sx) {
                    const Point p{(x + (sx + 0.5) / kSamplesPerAxis) * scale,
                                  (y + (sy + 0.5) / kSamplesPerAxis) * scale};
                    Rgb c{};
                    if (Shade(p, &c)) {
                        r += c.r;
                        g += c.g;
                        b += c.b;
                        ++covered;
                    }
                }
            }
            uint8_t* out = &pixels[(static_cast<size_t>(y) * size + x) * 4];
            if (covered > 0) {
                // Colours averaged over the covered samples: straight alpha.
                out[0] = static_cast<uint8_t>(std::lround(r / covered));
                out[1] = static_cast<uint8_t>(std::lround(g / covered));
                out[2] = static_cast<uint8_t>(std::lround(b / covered));
            }
            out[3] = static_cast<uint8_t>(std::lround(255.0 * covered / kSamples));
        }
    }
    return pixels;
}

void AppendToString(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void NoFlush(png_structp) {}

std::string EncodePng(const std::vector<uint8_t>& rgba, int size) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        return {};
    }
    png_infop info = png_create_info_struct(png);
    std::string out;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(png, &out, AppendToString, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) {
        png_write_row(png, &rgba[static_cast<size_t>(y) * size * 4]);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::mutex g_iconMutex;
std::string g_icon;

}  // namespace

std::vector<uint8_t> RenderAppIconRgba(int size) {
    return size > 0 ? DrawIcon(size) : std::vector<uint8_t>{};
}

std::string RenderAppIconPng() {
    return EncodePng(DrawIcon(kAppIconSize), kAppIconSize);
}

std::string AppIconPng() {
    std::lock_guard<std::mutex> lock(g_iconMutex);
    if (g_icon.empty()) {
        g_icon = RenderAppIconPng();
    }
    return g_icon;
}

}  // namespace marlune

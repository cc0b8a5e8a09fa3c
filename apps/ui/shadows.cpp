#include "apps/ui/shadows.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "apps/ui/draw_primitives.h"

namespace marlune {

namespace {

// The core square the shadow's shape grows from, in pixels.
constexpr int kCoreSize = 8;
// The blur's box radius per unit of blur.
constexpr double kBoxPerBlur = 0.58;
constexpr int kBlurPasses = 3;

struct ShadowSpec {
    int radius;
    int blur;
    int minBlur;
    float darkOpacity;
    float lightOpacity;
};
constexpr ShadowSpec kSpecs[kShadowCount] = {
    {14, 7, 4, 0.30f, 0.055f},  // card shadow, black
    {9, 5, 3, 0.26f, 0.20f},    // accent glow
    {9, 5, 3, 0.28f, 0.20f},    // success glow
};

// One moving-average pass of width 2k + 1 along rows (or columns), edge
// samples repeated beyond the edge.
void BoxPass(std::vector<float>& grid, int n, int k, bool rows) {
    std::vector<float> line(n), out(n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            line[j] = rows ? grid[i * n + j] : grid[j * n + i];
        }
        for (int j = 0; j < n; ++j) {
            float sum = 0;
            for (int t = -k; t <= k; ++t) {
                sum += line[std::clamp(j + t, 0, n - 1)];
            }
            out[j] = sum / (2 * k + 1);
        }
        for (int j = 0; j < n; ++j) {
            (rows ? grid[i * n + j] : grid[j * n + i]) = out[j];
        }
    }
}

std::vector<float> Coverage(int radius, int blur, int n) {
    const double a = radius + 2 * blur + 2;
    const double b = a + kCoreSize;
    std::vector<float> grid(static_cast<size_t>(n) * n, 0);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double dx = std::max({a - px, 0.0, px - b});
            const double dy = std::max({a - py, 0.0, py - b});
            const double edge = std::hypot(dx, dy) - radius;
            grid[y * n + x] = edge <= -0.5 ? 1.0f : edge < 0.5 ? static_cast<float>(0.5 - edge) : 0;
        }
    }
    return grid;
}

}  // namespace

cairo_surface_t* MakeShadowBitmap(int radius, int blur, ColorRef color, float opacity) {
    if (blur < 1) {
        return nullptr;
    }
    const int n = 2 * radius + 4 * blur + 12;
    std::vector<float> grid = Coverage(radius, blur, n);
    const int k = std::max(1, static_cast<int>(std::lround(blur * kBoxPerBlur)));
    for (int pass = 0; pass < kBlurPasses; ++pass) {
        BoxPass(grid, n, k, true);
        BoxPass(grid, n, k, false);
    }
    const double red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
    return MakePixelSurface(n, n, [&](int x, int y) {
        const double alpha = std::clamp(opacity * grid[y * n + x], 0.0f, 1.0f);
        const auto channel = [alpha](double c) {
            return static_cast<uint32_t>(std::lround(alpha * c));
        };
        return channel(255) << 24 | channel(red) << 16 | channel(green) << 8 | channel(blue);
    });
}

void DrawShadow(cairo_surface_t* bitmap, float x, float y, float w, float h, int radius, int blur,
                float dy) {
    cairo_t* cr = CurrentRenderTarget();
    if (!cr || !bitmap || Kit().highContrast) {
        return;
    }
    const int n = cairo_image_surface_get_width(bitmap);
    const float g = 2.0f * blur + 2;
    const float c = radius + g + 2;
    const float left = x - g, top = y - g + dy, right = x + w + g, bottom = y + h + g + dy;
    const float cx = (left + right) / 2, cy = (top + bottom) / 2;
    const float dstX[4] = {left, std::min(left + c, cx), std::max(right - c, cx), right};
    const float dstY[4] = {top, std::min(top + c, cy), std::max(bottom - c, cy), bottom};
    const float src[4] = {0, c, n - c, static_cast<float>(n)};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const float dw = dstX[col + 1] - dstX[col], dh = dstY[row + 1] - dstY[row];
            const float sw = src[col + 1] - src[col], sh = src[row + 1] - src[row];
            if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) {
                continue;
            }
            cairo_save(cr);
            cairo_rectangle(cr, dstX[col], dstY[row], dw, dh);
            cairo_clip(cr);
            cairo_translate(cr, dstX[col], dstY[row]);
            cairo_scale(cr, dw / sw, dh / sh);
            cairo_set_source_surface(cr, bitmap, -src[col], -src[row]);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    }
}

int ShadowRadius(ShadowKind kind) {
    return Scale(kSpecs[kind].radius);
}

int ShadowBlur(ShadowKind kind) {
    return std::max(kSpecs[kind].minBlur, Scale(kSpecs[kind].blur));
}

void RebuildShadows() {
    RenderKit& kit = Kit();
    if (kit.highContrast || !kit.windowTarget) {
        return;
    }
    const std::pair<int, bool> key{kit.textScale * kit.dpi, kit.dark};
    if (kit.shadows[kCardShadow] && kit.shadowKey == key) {
        return;
    }
    kit.shadowKey = key;
    kit.ReleaseShadows();
    const ColorRef colors[kShadowCount] = {Rgb(0, 0, 0), Palette(kAccent), Palette(kSuccess)};
    for (int kind = 0; kind < kShadowCount; ++kind) {
        const ShadowSpec& spec = kSpecs[kind];
        kit.shadows[kind] = MakeShadowBitmap(
            ShadowRadius(static_cast<ShadowKind>(kind)), ShadowBlur(static_cast<ShadowKind>(kind)),
            colors[kind], kit.dark ? spec.darkOpacity : spec.lightOpacity);
    }
}

}  // namespace marlune

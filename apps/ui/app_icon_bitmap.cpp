#include "apps/ui/app_icon_bitmap.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "apps/ui/draw_primitives.h"
#include "host/api/app_icon.h"

namespace marlune {

cairo_surface_t* MakeAppIconBitmap(int size) {
    if (size < 1) {
        return nullptr;
    }
    const std::vector<uint8_t> rgba = RenderAppIconRgba(size);
    if (rgba.size() != static_cast<size_t>(size) * size * 4) {
        return nullptr;
    }
    return MakePixelSurface(size, size, [&](int x, int y) {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
        const uint32_t a = p[3];
        const auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
        return a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
    });
}

void DrawAppIconOn(cairo_t* target, float x, float y, float w, float h) {
    if (!target || w <= 0 || h <= 0) {
        return;
    }
    const int size = static_cast<int>(std::lround(std::max(w, h)));
    cairo_surface_t* icon = MakeAppIconBitmap(size);
    if (!icon) {
        return;
    }
    cairo_save(target);
    cairo_rectangle(target, x, y, w, h);
    cairo_clip(target);
    cairo_translate(target, x, y);
    cairo_scale(target, w / size, h / size);
    cairo_set_source_surface(target, icon, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(target), CAIRO_FILTER_BILINEAR);
    cairo_paint(target);
    cairo_restore(target);
    cairo_surface_destroy(icon);
}

void DrawAppIcon(float x, float y, float w, float h) {
    DrawAppIconOn(CurrentRenderTarget(), x, y, w, h);
}

}  // namespace marlune

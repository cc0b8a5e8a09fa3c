#include "apps/ui/back_buffer.h"

#include <cairo.h>

#include <algorithm>

#include "apps/ui/draw_primitives.h"

namespace marlune {

BackBuffer::BackBuffer(int width, int height)
    : width_(std::max(1, width)),
      height_(std::max(1, height)),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_)),
      cr_(cairo_create(surface_)) {}

BackBuffer::~BackBuffer() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

void BackBuffer::Clear(ColorRef color) {
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    SetColor(cr_, color);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void BackBuffer::PresentTo(platform::WindowSystem& system, platform::WindowId window) {
    cairo_surface_flush(surface_);
    system.Present(window, cairo_image_surface_get_data(surface_), width_, height_,
                   cairo_image_surface_get_stride(surface_));
}

}  // namespace marlune

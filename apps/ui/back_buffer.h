#pragma once
// A window's back buffer: a Cairo image surface of the client size that a
// paint draws into and then presents to the window in one copy.

#include "apps/ui/render_kit.h"
#include "platform/window/window_system.h"

namespace marlune {

class BackBuffer {
  public:
    // Each side at least 1 pixel.
    BackBuffer(int width, int height);
    ~BackBuffer();
    BackBuffer(const BackBuffer&) = delete;
    BackBuffer& operator=(const BackBuffer&) = delete;

    cairo_t* context() const { return cr_; }
    cairo_surface_t* surface() const { return surface_; }
    int width() const { return width_; }
    int height() const { return height_; }
    void Clear(ColorRef color);
    void PresentTo(platform::WindowSystem& system, platform::WindowId window);

  private:
    int width_;
    int height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

}  // namespace marlune

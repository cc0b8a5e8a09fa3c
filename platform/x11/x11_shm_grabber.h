#pragma once

#include <cstdint>

#include "platform/x11/x11_connection.h"

namespace marlune::x11 {

// Grabs rectangles of the root window through a shared-memory image: 32-bit
// pixels B, G, R, x, row stride width x 4. The segment follows the size.
class ShmGrabber {
  public:
    explicit ShmGrabber(Connection& c);
    ~ShmGrabber();
    ShmGrabber(const ShmGrabber&) = delete;
    ShmGrabber& operator=(const ShmGrabber&) = delete;

    // False when the server has no shared-memory images or the grab failed
    // (for example a rectangle outside the screen).
    bool Grab(int x, int y, int width, int height);

    const uint8_t* pixels() const { return pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return width_ * 4; }

  private:
    bool Ensure(int width, int height);
    void Release();

    Connection& c_;
    void* image_ = nullptr;  // XImage
    void* info_ = nullptr;   // XShmSegmentInfo
    uint8_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace marlune::x11

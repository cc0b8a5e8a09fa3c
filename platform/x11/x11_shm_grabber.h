#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

#include "platform/x11/x11_connection.h"

namespace marlune::x11 {

// Grabs rectangles of the root window through shared-memory images: 32-bit
// pixels B, G, R, x, row stride width x 4. The images follow the size and
// are reused from grab to grab; a grab never writes into an image whose
// pixels someone still holds (SharedPixels), it takes another one.
class ShmGrabber {
  public:
    explicit ShmGrabber(Connection& c);
    ~ShmGrabber();
    ShmGrabber(const ShmGrabber&) = delete;
    ShmGrabber& operator=(const ShmGrabber&) = delete;

    // False when the server has no shared-memory images or the grab failed
    // (for example a rectangle outside the screen).
    bool Grab(int x, int y, int width, int height);

    // The last grab's pixels.
    const uint8_t* pixels() const;
    // The same pixels, kept mapped and unchanged for as long as they are
    // held, also past this grabber and its connection.
    std::shared_ptr<const uint8_t> SharedPixels() const;
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return width_ * 4; }

    struct Image;

  private:
    Image* FreeImage(int width, int height);

    Connection& c_;
    // Whom the segments are handed to, when the server runs as another account.
    std::optional<uid_t> serverAccount_;
    std::vector<std::unique_ptr<Image>> images_;
    Image* last_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace marlune::x11

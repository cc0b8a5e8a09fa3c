#pragma once
// Shrinks NV12 pictures to another size with libswscale's area filter, which
// averages every source pixel into the smaller picture, so that text stays
// legible. One scaler serves one pair of sizes.

#include <cstdint>
#include <memory>

#include "platform/errors/result.h"

struct SwsContext;

namespace marlune::platform {

class Nv12Scaler {
  public:
    // Sizes even and at least 2x2.
    static Result<std::unique_ptr<Nv12Scaler>> Create(int sourceWidth, int sourceHeight, int width,
                                                      int height);
    ~Nv12Scaler();
    Nv12Scaler(const Nv12Scaler&) = delete;
    Nv12Scaler& operator=(const Nv12Scaler&) = delete;

    int SourceWidth() const { return sourceWidth_; }
    int SourceHeight() const { return sourceHeight_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

    // Each picture: height rows of luma, then height / 2 rows of interleaved
    // chroma, all at the pitch.
    void Scale(const uint8_t* source, int sourcePitch, uint8_t* target, int targetPitch) const;

  private:
    Nv12Scaler(SwsContext* context, int sourceWidth, int sourceHeight, int width, int height);

    SwsContext* context_;
    int sourceWidth_;
    int sourceHeight_;
    int width_;
    int height_;
};

}  // namespace marlune::platform

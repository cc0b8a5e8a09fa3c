#pragma once
// Encoder transforms over libavcodec: libx264 for H.264, libx265 for HEVC.
// Both run with low delay (no B-frames, no lookahead), repeat their parameter
// sets in band before every IDR, turn a forced keyframe into an IDR and, for
// H.264, follow bitrate changes live.

#include <memory>

#include "platform/codec/encoder_transform.h"

namespace marlune::platform {

// hardwareSlot: the transform works on device surfaces (the adapter's encoder
// slot) rather than on memory samples.
std::unique_ptr<EncoderTransform> CreateAvcodecTransform(VideoSubtype output, bool hardwareSlot,
                                                         int32_t* status);

// The slice threads each open libx264 encoder gets at its next frame: the
// cores shared out among the open encoders, at least one.
int Libx264ThreadsEach();

}  // namespace marlune::platform

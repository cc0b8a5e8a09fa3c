#pragma once
// The OpenH264 mode of the encoder: constrained-baseline H.264 for screen
// content, keyframes only on request, BT.709 limited range in the VUI.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors/result.h"
#include "stream/encode/encoded_frame.h"
#include "stream/encode/openh264_library.h"

namespace marlune {

// Turns the 32-bit 90 kHz timestamps into a clock that never runs backwards:
// the RTP clock wraps after about 13 hours, the encoder's clock must not.
class RtpClockExtender {
  public:
    int64_t Extend(uint32_t rtpTimestamp);
    void Reset() { started_ = false; }

  private:
    bool started_ = false;
    uint32_t last_ = 0;
    int64_t extended_ = 0;
};

class OpenH264Encoder {
  public:
    explicit OpenH264Encoder(OpenH264Library& library) : library_(library) {}
    ~OpenH264Encoder() { Close(); }
    OpenH264Encoder(const OpenH264Encoder&) = delete;
    OpenH264Encoder& operator=(const OpenH264Encoder&) = delete;

    // level: the H.264 level_idc the stream may name at most, or 0 for the
    // library's own choice.
    platform::Result<void> Open(int width, int height, int fps, int bitrate, int level);
    // Luma and interleaved chroma planes with their pitches.
    platform::Result<void> Encode(const uint8_t* luma, int lumaPitch, const uint8_t* chroma,
                                  int chromaPitch, uint32_t rtpTimestamp, bool keyframe,
                                  const EncodedFrameSink& sink);
    void SetBitrate(int bitrate);
    void Close();

    bool IsOpen() const { return encoder_ != nullptr; }
    int AppliedBitrate() const { return appliedBitrate_; }

  private:
    OpenH264Library& library_;
    ISVCEncoder* encoder_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int fps_ = 1;
    int bitrate_ = 1;
    int appliedBitrate_ = 1;
    std::vector<uint8_t> i420_;
    std::vector<uint8_t> output_;
    RtpClockExtender clock_;
};

}  // namespace marlune

#pragma once
// The encoder the pipeline and the selection drive. MfEncoder is the one real
// implementation; tests put scripted encoders in its place.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/codec/video_device.h"
#include "platform/errors/result.h"
#include "stream/encode/encoded_frame.h"

namespace marlune {

enum class EncoderCodec { kH264 = 0, kHevc = 1 };

class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;
    virtual platform::Result<void> EncodeTexture(const platform::Nv12Texture* texture,
                                                 uint32_t rtpTimestamp, bool keyframe,
                                                 const EncodedFrameSink& sink, bool repeat) = 0;
    // NV12 bytes: width x height luma, then interleaved chroma, pitch = width.
    virtual platform::Result<void> EncodeCpuFrame(const uint8_t* nv12, uint32_t rtpTimestamp,
                                                  bool keyframe, const EncodedFrameSink& sink,
                                                  bool repeat) = 0;
    virtual void SetBitrate(int bitsPerSecond) = 0;
    virtual int Bitrate() const = 0;
    virtual bool SurfaceWasBlack() const = 0;
    virtual void Close() = 0;
};

struct EncoderOpenRequest {
    platform::VideoDevice* captureDevice = nullptr;
    std::string name;
    int width = 0;
    int height = 0;
    int fps = 0;
    int bitrate = 0;
    std::shared_ptr<platform::VideoDevice> encodeDevice;
    int profilePreference = 0;
    // The level_idc the stream may name at most; 0: the encoder's own choice.
    int level = 0;
};

// Opens encoders by name; the selection asks it for every candidate.
class EncoderOpener {
  public:
    virtual ~EncoderOpener() = default;
    virtual platform::Result<std::unique_ptr<VideoEncoder>> Open(
        const EncoderOpenRequest& request) = 0;
};

}  // namespace marlune

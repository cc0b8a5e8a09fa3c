#pragma once
// A video-encoder transform: NV12 samples in, compressed access units out,
// configured through media types and codec properties. The encoder logic above
// drives it the way it would drive the platform's media transforms; the
// implementation here is libavcodec (see avcodec_transform.h), tests use fakes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/codec/transform_status.h"
#include "platform/codec/video_device.h"

namespace marlune::platform {

enum class VideoSubtype { kNone, kH264, kHevc, kNv12 };

struct VideoMediaType {
    bool video = false;
    VideoSubtype subtype = VideoSubtype::kNone;
    uint32_t averageBitrate = 0;  // output only; 0 = not set
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameRateNumerator = 0;
    uint32_t frameRateDenominator = 0;
    uint32_t aspectNumerator = 0;
    uint32_t aspectDenominator = 0;
    uint32_t interlaceMode = 0;  // 2 = progressive
    uint32_t yuvMatrix = 0;      // 1 = BT.709
    uint32_t primaries = 0;      // 2 = BT.709
    uint32_t transfer = 0;       // 7 = sRGB
    uint32_t nominalRange = 0;   // 2 = 16..235
    std::optional<uint32_t> profile;
    // Output only: the level the stream's parameter sets name, as they write
    // it (H.264 level_idc, H.265 general_level_idc); none: the encoder's own
    // choice.
    std::optional<uint32_t> level;
};

enum class CodecProperty {
    kRateControlMode,  // 0 CBR, 1 peak-constrained VBR
    kMaxBitRate,
    kBufferSize,
    kMeanBitRate,
    kLowLatencyMode,
    kBPictureCount,
    kGopSize,
    kQualityVsSpeed,
    kForceKeyFrame,
};

enum class TransformMessage {
    kBeginStreaming,
    kStartOfStream,
    kEndOfStream,
    kFlush,
};

struct TransformSample {
    int64_t time = 0;      // 100 ns units
    int64_t duration = 0;  // 100 ns units
    // Exactly one of the two carries the picture (input) or the bytes (output).
    std::vector<uint8_t> memory;
    const Nv12Texture* surface = nullptr;
    // Output samples the caller allocates: the most bytes the buffer takes.
    uint32_t capacity = 0;
    bool cleanPoint = false;
};

struct OutputStreamInfo {
    bool providesSamples = false;
    bool canProvideSamples = false;
    uint32_t size = 0;
};

enum class TransformEventType { kNeedInput, kHaveOutput, kError, kOther };

struct TransformEvent {
    TransformEventType type = TransformEventType::kOther;
    int32_t status = kTransformOk;
};

class EncoderTransform {
  public:
    virtual ~EncoderTransform() = default;

    virtual std::string FriendlyName() const = 0;
    virtual bool IsAsync() const { return false; }
    virtual int32_t UnlockAsync() { return kTransformOk; }
    virtual bool HasCodecProperties() const { return true; }
    virtual int32_t SetCodecProperty(CodecProperty property, uint32_t value) = 0;
    // kTransformNotImplemented when the transform has fixed stream ids.
    virtual int32_t GetStreamIds(uint32_t* input, uint32_t* output) {
        (void)input;
        (void)output;
        return kTransformNotImplemented;
    }
    // True when ProcessInput is done with an input surface by the time it
    // returns: the caller's own surface can then go in as it is, without a
    // copy into a surface the transform may keep.
    virtual bool ConsumesSurfacesAtOnce() const { return false; }
    // Hardware transforms work on the surfaces of this device.
    virtual int32_t SetDevice(VideoDevice* device) {
        (void)device;
        return kTransformOk;
    }
    virtual int32_t SetOutputType(uint32_t stream, const VideoMediaType& type) = 0;
    virtual int32_t SetInputType(uint32_t stream, const VideoMediaType& type) = 0;
    virtual int32_t GetOutputAvailableType(uint32_t stream, uint32_t index,
                                           VideoMediaType* type) = 0;
    virtual int32_t GetOutputStreamInfo(uint32_t stream, OutputStreamInfo* info) = 0;
    virtual int32_t ProcessMessage(TransformMessage message) = 0;
    virtual int32_t ProcessInput(uint32_t stream, const TransformSample& sample) = 0;
    // When the transform provides samples, *sample is null on entry and is
    // set on success; otherwise it holds a buffer whose capacity bounds the
    // output. Returns kTransformNeedMoreInput or kTransformStreamChange when
    // there is nothing to deliver.
    virtual int32_t ProcessOutput(uint32_t stream, std::unique_ptr<TransformSample>* sample) = 0;
    // Asynchronous transforms only: blocks until the next event.
    virtual int32_t GetEvent(TransformEvent* event) {
        (void)event;
        return kTransformNotImplemented;
    }
    virtual void Shutdown() {}
};

class TransformActivation {
  public:
    virtual ~TransformActivation() = default;
    virtual std::unique_ptr<EncoderTransform> Activate(int32_t* status) = 0;
};

using TransformActivations = std::vector<std::unique_ptr<TransformActivation>>;

// Finds encoder transforms: software ones working on memory, hardware ones
// bound to one adapter.
class TransformCatalog {
  public:
    virtual ~TransformCatalog() = default;
    // False when the media framework cannot be used at all.
    virtual bool Available() = 0;
    virtual int32_t EnumerateSoftware(VideoSubtype output, TransformActivations* out) = 0;
    virtual int32_t EnumerateHardware(VideoSubtype output, AdapterLuid adapter,
                                      TransformActivations* out) = 0;
    // The built-in H.264 encoder of last resort; null when there is none.
    virtual std::unique_ptr<EncoderTransform> CreateBuiltInH264(int32_t* status) {
        if (status)
            *status = kTransformNotImplemented;
        return nullptr;
    }
};

// libavcodec with libx264 for H.264 and libx265 for HEVC; the hardware slot of
// the system adapter and the software H.264 transform.
TransformCatalog& SystemTransformCatalog();

}  // namespace marlune::platform

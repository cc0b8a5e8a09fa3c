#pragma once
// The encoder object of the video pipeline. By name it drives the adapter's
// encoder transform ("h264_mf", "hevc_mf"), the software H.264 transform
// ("h264_mf_software") or OpenH264 ("h264_openh264"). It feeds the transform
// timestamped low-latency CBR samples, maps every access unit back to the
// caller's 90 kHz timestamp and spots NV12 surfaces the GPU never wrote.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/codec/encoder_transform.h"
#include "stream/encode/openh264_encoder.h"
#include "stream/encode/video_encoder.h"

namespace marlune {

// The media framework can be used on this machine (tested once).
bool MediaFoundationAvailable();

class MfEncoder : public VideoEncoder {
  public:
    MfEncoder();
    MfEncoder(platform::TransformCatalog& catalog, OpenH264Library& openh264);
    ~MfEncoder() override;
    MfEncoder(const MfEncoder&) = delete;
    MfEncoder& operator=(const MfEncoder&) = delete;

    // encodeDevice may be null (the capture device is used).
    // level: the level_idc the stream may name at most (codec_level.h), or
    // kNoLevel for the encoder's own choice.
    platform::Result<void> Open(platform::VideoDevice* captureDevice, const std::string& name,
                                int width, int height, int fps, int bitrate,
                                std::shared_ptr<platform::VideoDevice> encodeDevice,
                                int profilePreference, int level = 0);

    platform::Result<void> EncodeTexture(const platform::Nv12Texture* texture,
                                         uint32_t rtpTimestamp, bool keyframe,
                                         const EncodedFrameSink& sink, bool repeat) override;
    platform::Result<void> EncodeCpuFrame(const uint8_t* nv12, uint32_t rtpTimestamp, bool keyframe,
                                          const EncodedFrameSink& sink, bool repeat) override;
    void SetBitrate(int bitsPerSecond) override;
    int Bitrate() const override { return bitrate_; }
    bool SurfaceWasBlack() const override { return surfaceWasBlack_; }
    void Close() override;

    const std::string& FriendlyName() const { return friendlyName_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Fps() const { return fps_; }
    int AppliedBitrate() const { return appliedBitrate_; }

  private:
    struct RingEntry {
        int64_t sampleTime = 0;
        uint32_t rtpTimestamp = 0;
        bool valid = false;
    };

    platform::Result<void> OpenOpenH264(platform::VideoDevice* captureDevice, int width, int height,
                                        int fps, int bitrate, int level);
    platform::Result<void> FindTransform(const std::string& name, platform::VideoSubtype subtype);
    void WriteRateControl();
    platform::Result<void> SetOutputTypes(platform::VideoSubtype subtype, int profilePreference,
                                          int level);
    platform::Result<void> SetInputTypeFor();
    platform::Result<void> RefreshOutputInfo();
    void ApplyBitrate(int bitrate);
    void SetProperty(platform::CodecProperty property, uint32_t value);
    platform::Result<void> EncodeOpenH264Texture(const platform::Nv12Texture* texture,
                                                 uint32_t rtpTimestamp, bool keyframe,
                                                 const EncodedFrameSink& sink);
    platform::Result<void> SubmitSample(platform::TransformSample& sample, uint32_t rtpTimestamp,
                                        bool keyframe, const EncodedFrameSink& sink, bool repeat);
    platform::Result<void> DrainOutput(const EncodedFrameSink& sink, bool* delivered);
    platform::Result<void> FillFromReadback(const platform::Nv12Texture* texture, const char* step);

    platform::TransformCatalog& catalog_;
    OpenH264Library& openh264Library_;

    std::unique_ptr<platform::EncoderTransform> transform_;
    bool codecProperties_ = false;
    platform::VideoDevice* encodeDevice_ = nullptr;
    std::shared_ptr<platform::VideoDevice> encodeDeviceHold_;
    platform::VideoDevice* captureDevice_ = nullptr;
    std::unique_ptr<platform::Nv12Texture> readback_;
    std::vector<std::unique_ptr<platform::Nv12Texture>> pool_;
    uint64_t poolCounter_ = 0;
    std::array<RingEntry, 64> ring_{};
    uint64_t ringCounter_ = 0;
    std::string friendlyName_;
    uint32_t inputStream_ = 0;
    uint32_t outputStream_ = 0;
    uint32_t outputBufferSize_ = 1048576;
    bool providesSamples_ = false;
    int width_ = 0;
    int height_ = 0;
    int fps_ = 60;
    int bitrate_ = 1;
    int appliedBitrate_ = 1;
    uint32_t lastTimestamp_ = 0;
    int64_t lastSampleTime_ = 0;
    bool haveLast_ = false;
    bool async_ = false;
    bool software_ = false;
    bool intel_ = false;
    bool hevc_ = false;
    bool surfaceWasBlack_ = false;
    bool needInput_ = false;
    bool started_ = false;
    bool openh264Mode_ = false;
    OpenH264Encoder openh264_;
};

}  // namespace marlune

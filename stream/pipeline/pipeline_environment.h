#pragma once
// What the video pipeline needs of the world: capture, encoder selection,
// display enumeration, the video log and a clock with waits. The system
// environment binds the real ones; tests script their own with a fake clock.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors/result.h"
#include "stream/capture/capture_result.h"
#include "stream/displays/display_info.h"
#include "stream/encode/video_encoder.h"

namespace marlune {

class PipelineCapture {
  public:
    virtual ~PipelineCapture() = default;
    virtual CaptureResult Acquire(int timeoutMs, bool drawCursor, std::string* error) = 0;
    virtual std::string Mode() const = 0;
    virtual std::string ConversionName() const = 0;
    virtual bool HasGpuTexture() const = 0;
    // The picture of the last new frame as a device surface (GPU modes).
    virtual platform::Nv12Texture* GpuTexture() = 0;
    // The picture of the last new frame in memory (software mode).
    virtual const uint8_t* CpuFrame() const = 0;
    virtual int EvenWidth() const = 0;
    virtual int EvenHeight() const = 0;
    virtual platform::Result<void> SwitchToSoftware() = 0;
    virtual bool CursorEmbedded() const = 0;
    virtual std::string CursorShape() const = 0;
};

class PipelineEnvironment {
  public:
    virtual ~PipelineEnvironment() = default;
    virtual platform::Result<std::unique_ptr<PipelineCapture>> CreateCapture(
        const DisplayInfo& display) = 0;
    // level: the level_idc the stream may name at most, or kNoLevel
    // (stream/encode/codec_level.h).
    virtual platform::Result<std::unique_ptr<VideoEncoder>> OpenForGpu(
        platform::Nv12Texture* texture, EncoderCodec codec, int fps, int bitrate,
        int profilePreference, int level, std::string* displayName,
        const std::vector<std::string>& rejected) = 0;
    virtual platform::Result<std::unique_ptr<VideoEncoder>> OpenForCpu(
        int width, int height, EncoderCodec codec, int fps, int bitrate, std::string* displayName,
        const std::vector<std::string>& rejected, int profilePreference, int level) = 0;
    virtual std::vector<DisplayInfo> EnumerateDisplays() = 0;
    virtual std::string ActiveDisplayId() = 0;
    virtual void Log(const std::string& line) = 0;

    // Monotonic microseconds.
    virtual int64_t NowUs() = 0;
    // Waits on cv (lock held) until wake() holds or the deadline passes.
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           int64_t deadlineUs, const std::function<bool()>& wake) = 0;
    // Keeps the display and the system awake while the pipeline thread runs.
    virtual void KeepAwake(bool on) { (void)on; }
};

// Real capture, the encoder selection, the machine's displays, the video log
// and the monotonic clock.
std::shared_ptr<PipelineEnvironment> SystemPipelineEnvironment();

}  // namespace marlune

#include <chrono>

#include "platform/clock/host_clock.h"
#include "platform/power/keep_awake.h"
#include "stream/capture/desktop_capture.h"
#include "stream/encode/encoder_selector.h"
#include "stream/pipeline/capture_source.h"
#include "stream/pipeline/pipeline_environment.h"
#include "stream/videolog/video_log.h"

namespace marlune {

namespace {

class SystemCapture : public PipelineCapture {
  public:
    explicit SystemCapture(std::unique_ptr<DesktopCapture> capture)
        : capture_(std::move(capture)) {}

    CaptureResult Acquire(int timeoutMs, bool drawCursor, std::string* error) override {
        const CaptureResult result = capture_->Acquire(timeoutMs, drawCursor, error);
        if (result == CaptureResult::NewFrame && HasGpuTexture())
            UploadTexture();
        return result;
    }
    std::string Mode() const override { return capture_->CaptureMode(); }
    std::string ConversionName() const override { return capture_->ConversionName(); }
    bool HasGpuTexture() const override { return capture_->Nv12Texture() != nullptr; }
    platform::Nv12Texture* GpuTexture() override {
        if (!texture_)
            UploadTexture();
        // A capture that has not delivered its first picture yet still has
        // its size, so an encoder can be opened for it at once, as a display
        // switch does; the first picture fills the surface.
        if (!texture_ && HasGpuTexture() && EvenWidth() >= 2 && EvenHeight() >= 2)
            texture_ = std::make_unique<platform::Nv12Texture>(platform::SystemVideoDevice().get(),
                                                               EvenWidth(), EvenHeight(), false);
        return texture_.get();
    }
    const uint8_t* CpuFrame() const override {
        const auto& buffer = capture_->CpuNv12Buffer();
        return buffer.empty() ? nullptr : buffer.data();
    }
    int EvenWidth() const override { return capture_->EvenWidth(); }
    int EvenHeight() const override { return capture_->EvenHeight(); }
    platform::Result<void> SwitchToSoftware() override {
        texture_.reset();
        return capture_->SwitchToSoftware();
    }
    bool CursorEmbedded() const override { return capture_->CursorEmbedded(); }
    std::string CursorShape() const override { return capture_->CursorShape(); }

  private:
    // The capture's GPU-side picture lives in its own memory; the encoders
    // take it as a surface of the system device, which takes the picture's
    // storage in exchange for its own, so nothing is copied.
    void UploadTexture() {
        const Nv12Frame* frame = capture_->Nv12Texture();
        if (!frame || frame->width < 2 || frame->height < 2 || !frame->y || !frame->uv)
            return;
        if (!texture_ || texture_->Width() != frame->width || texture_->Height() != frame->height)
            texture_ = std::make_unique<platform::Nv12Texture>(platform::SystemVideoDevice().get(),
                                                               frame->width, frame->height, false);
        spare_.resize(texture_->Size());
        if (capture_->ExchangeNv12(&spare_) && texture_->Exchange(&spare_))
            return;
        texture_->UploadPlanes(frame->y, frame->yStride, frame->uv, frame->uvStride);
    }

    std::unique_ptr<DesktopCapture> capture_;
    std::unique_ptr<platform::Nv12Texture> texture_;
    std::vector<uint8_t> spare_;  // the storage the capture makes its next picture in
};

class SystemEnvironment : public PipelineEnvironment {
  public:
    // Every pipeline of a display watches the display's one capture source.
    platform::Result<std::unique_ptr<PipelineCapture>> CreateCapture(
        const DisplayInfo& display) override {
        return SystemCaptureSources().Watch(display);
    }
    platform::Result<std::unique_ptr<VideoEncoder>> OpenForGpu(
        platform::Nv12Texture* texture, EncoderCodec codec, int fps, int bitrate,
        int profilePreference, int level, std::string* displayName,
        const std::vector<std::string>& rejected) override {
        EncoderSelector selector;
        return selector.OpenForGpu(texture, codec, fps, bitrate, profilePreference, level,
                                   displayName, rejected);
    }
    platform::Result<std::unique_ptr<VideoEncoder>> OpenForCpu(
        int width, int height, EncoderCodec codec, int fps, int bitrate, std::string* displayName,
        const std::vector<std::string>& rejected, int profilePreference, int level) override {
        EncoderSelector selector;
        return selector.OpenForCpu(width, height, codec, fps, bitrate, displayName, rejected,
                                   profilePreference, level);
    }
    std::vector<DisplayInfo> EnumerateDisplays() override { return marlune::EnumerateDisplays(); }
    std::string ActiveDisplayId() override { return marlune::ActiveDisplayId(); }
    void Log(const std::string& line) override { WriteVideoLog(line); }
    // Called on the pipeline thread, whose request it is; without logind the
    // stream runs all the same.
    void KeepAwake(bool on) override {
        platform::SetThreadKeepAwake(on ? platform::kKeepSystemAwake | platform::kKeepDisplayAwake
                                        : 0);
    }

    int64_t NowUs() override { return platform::host_clock::MonotonicUs(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   int64_t deadlineUs, const std::function<bool()>& wake) override {
        const auto deadline =
            std::chrono::steady_clock::time_point(std::chrono::microseconds(deadlineUs));
        cv.wait_until(lock, deadline, wake);
    }
};

}  // namespace

CaptureSources& SystemCaptureSources() {
    // Never destroyed: sources may outlive the static objects at exit.
    static CaptureSources* sources = new CaptureSources(
        [](const CaptureSourceKey& key) -> platform::Result<std::unique_ptr<PipelineCapture>> {
            auto capture = CreateDesktopCapture(key.display);
            if (!capture)
                return platform::Error{capture.error()};
            std::unique_ptr<PipelineCapture> made =
                std::make_unique<SystemCapture>(std::move(capture).value());
            if (key.software && made->HasGpuTexture()) {
                if (platform::Result<void> switched = made->SwitchToSoftware(); !switched)
                    return platform::Error{switched.error()};
            }
            return made;
        });
    return *sources;
}

std::shared_ptr<PipelineEnvironment> SystemPipelineEnvironment() {
    return std::make_shared<SystemEnvironment>();
}

}  // namespace marlune

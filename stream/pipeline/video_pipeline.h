#pragma once
// One viewer's video thread: captures a display, encodes it with the chosen
// encoder at the session's frame rate, re-encodes a still picture at growing
// intervals, forces keyframes when asked or scheduled, follows the target
// bitrate, switches displays on request, recovers from capture and encoder
// failures and gives up after 15 failed cycles in a row.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "stream/displays/display_info.h"
#include "stream/encode/encoded_frame.h"
#include "stream/pipeline/level_fit.h"
#include "stream/pipeline/pipeline_environment.h"
#include "stream/pipeline/stream_status.h"

namespace marlune {

struct PipelineCallbacks {
    std::function<void(const EncodedFrame&, uint32_t rtpTimestamp)> onEncodedFrame;
    std::function<void(const DisplayRect&)> onDisplayRectChanged;
    std::function<void()> onFatal;
    std::function<void(bool)> onCursorEmbedded;
    std::function<void(const std::string&)> onCursorShape;
    std::function<void(const std::string&)> onActiveDisplay;
};

class VideoPipeline {
  public:
    static constexpr int kMinimumBitrate = 300000;
    static constexpr int kMaxFailedCycles = 15;

    // The thread starts at once. level: the level_idc the viewer's answer
    // agreed on (stream/encode/codec_level.h), or kNoLevel; the picture is
    // shrunk, and its rate lowered, to what that level carries.
    VideoPipeline(DisplayInfo display, std::shared_ptr<StreamStatus> status, EncoderCodec codec,
                  int profilePreference, int level, int startBitrate, PipelineCallbacks callbacks,
                  std::shared_ptr<PipelineEnvironment> environment = nullptr);
    ~VideoPipeline();
    VideoPipeline(const VideoPipeline&) = delete;
    VideoPipeline& operator=(const VideoPipeline&) = delete;

    void SetTargetBitrate(int bitsPerSecond);
    int TargetBitrate() const { return targetBitrate_.load(); }
    // Blocks up to 5 s for the thread to answer.
    bool RequestDisplaySwitch(const DisplayInfo& display);

  private:
    enum class CycleEnd { kStop, kFailed, kDisplayLost, kSwitch };

    void Run();
    CycleEnd Stream(std::unique_ptr<PipelineCapture>& capture,
                    std::unique_ptr<VideoEncoder>& encoder, std::string* error);
    // The steps of Stream.
    struct StreamCycle;
    struct StreamPass;
    void PublishCaptureMode(PipelineCapture& capture, const std::string& mode);
    int AcquireTimeoutMs(const StreamCycle& cycle, const StreamPass& pass) const;
    void NoteCaptureState(PipelineCapture& capture, StreamCycle& cycle, int64_t afterUs);
    std::optional<CycleEnd> EncodePass(std::unique_ptr<PipelineCapture>& capture,
                                       std::unique_ptr<VideoEncoder>& encoder, StreamCycle& cycle,
                                       StreamPass& pass, std::string* error);
    void PrepareEncoder(PipelineCapture& capture, std::unique_ptr<VideoEncoder>& encoder, int fps,
                        int bitrate, bool* keyframe, std::string* error);
    platform::Result<void> EncodeCaptured(PipelineCapture& capture, VideoEncoder& encoder,
                                          StreamCycle& cycle, StreamPass& pass, bool gpuInput,
                                          int64_t frameStartUs, int64_t elapsedMs, bool* repeat);
    std::optional<CycleEnd> AfterEncoded(StreamCycle& cycle, const StreamPass& pass,
                                         int64_t elapsedMs, bool repeat);
    static int64_t NextDeadlineUs(const StreamCycle& cycle, const StreamPass& pass, int64_t nowUs);
    std::optional<CycleEnd> AfterEncodeFailed(PipelineCapture& capture,
                                              std::unique_ptr<VideoEncoder>& encoder, bool gpuInput,
                                              std::string* error);
    platform::Result<std::unique_ptr<VideoEncoder>> OpenEncoder(PipelineCapture& capture, int fps,
                                                                int bitrate, std::string* name);
    // Remembers a newly opened encoder and shows it in the status.
    void NoteEncoderOpened(PipelineCapture& capture, const std::string& name, int bitrate);
    void ResolveDisplay();
    bool WakeForPipeline() const { return stop_.load() || pendingSwitch_.has_value(); }
    // Waits until the deadline or a stop or switch; true when a switch is pending.
    bool Pause(int64_t deadlineUs);
    void Log(const std::string& line) { env_->Log(line); }

    std::shared_ptr<PipelineEnvironment> env_;
    std::shared_ptr<StreamStatus> status_;
    const EncoderCodec codec_;
    const int profilePreference_;
    PipelineCallbacks callbacks_;
    std::atomic<int> targetBitrate_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<DisplayInfo> pendingSwitch_;
    uint64_t requestSeq_ = 0;
    uint64_t appliedSeq_ = 0;
    uint64_t abandonedSeq_ = 0;
    bool switchOk_ = false;
    bool exited_ = false;
    std::atomic<bool> stop_{false};

    // Thread state.
    DisplayInfo display_;
    int64_t startUs_ = 0;
    int failures_ = 0;
    bool forceSoftware_ = false;
    bool lastCursorEmbedded_ = false;
    std::string lastCursorShape_ = "default";
    std::string lastActiveDisplay_;
    int64_t nextActivePollUs_ = 0;

    // Per capture cycle.
    std::string encoderName_;
    int encoderFps_ = 0;
    bool encoderGpuInput_ = false;
    std::vector<std::string> rejected_;
    LevelFit levelFit_;

    std::thread thread_;
};

}  // namespace marlune

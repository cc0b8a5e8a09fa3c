#pragma once
// A scripted world for the video pipeline: a fake clock whose waits advance
// time at once (until a hold point, where the pipeline thread really waits),
// captures whose screen changes at scripted times, and encoders that record
// every call.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/codec/video_device.h"
#include "stream/pipeline/pipeline_environment.h"

namespace marlune::test {

struct EncodeCall {
    int64_t atMs;
    uint32_t timestamp;
    bool keyframe;
    bool repeat;
    std::string display;
    std::string encoder;
    // The picture handed over: a device surface's size, or the size the
    // encoder was opened for with pictures in memory.
    int width = 0;
    int height = 0;
};

// What an encoder was opened for.
struct EncoderOpen {
    bool gpu = false;
    int width = 0;
    int height = 0;
    int fps = 0;
    int level = 0;
};

// When a display's picture changes: the first change after fromUs up to toUs.
using ChangeSchedule = std::function<std::optional<int64_t>(int64_t fromUs, int64_t toUs)>;

inline ChangeSchedule NoChanges() {
    return [](int64_t, int64_t) -> std::optional<int64_t> { return std::nullopt; };
}

inline ChangeSchedule ChangesEvery(int64_t periodUs, int64_t untilUs = INT64_MAX) {
    return [=](int64_t from, int64_t to) -> std::optional<int64_t> {
        const int64_t next = (from / periodUs + 1) * periodUs;
        if (next <= to && next <= untilUs)
            return next;
        return std::nullopt;
    };
}

struct CaptureScript {
    bool opens = true;
    std::string error = "capture open failed";
    ChangeSchedule changes = ChangesEvery(33333);
    // After this many frames the capture reports an error (0: never).
    int errorAfterFrames = 0;
    // After this many frames the display is lost (0: never).
    int reopenAfterFrames = 0;
    // Cursor shape by frames captured so far; embedded from that many frames on.
    std::function<std::string(int frames)> cursorShape;
    int cursorEmbeddedFrom = -1;
    bool gpu = false;
    int width = 64;  // even sizes, as the capture hands them over
    int height = 32;
    bool firstFrame = true;            // the first picture is there at once
    int64_t grabUs = 0;                // what taking a changed picture costs
    std::function<void()> beforeOpen;  // runs on the pipeline thread
};

struct EncoderScript {
    std::string name = "h264_mf_software";
    bool opens = true;
    std::string openError = "no encoder";
    int failAfter = -1;  // encodes that succeed before every later one fails
    std::string encodeError = "encode failed";
    bool blackOnGpu = false;  // device pictures come out unwritten
};

class FakePipelineEnvironment;

class FakeEncoder : public VideoEncoder {
  public:
    FakeEncoder(FakePipelineEnvironment* env, EncoderScript script, std::string display,
                int bitrate, EncoderOpen opened)
        : env_(env),
          script_(std::move(script)),
          display_(std::move(display)),
          bitrate_(bitrate),
          opened_(opened) {}
    platform::Result<void> EncodeTexture(const platform::Nv12Texture* texture, uint32_t ts,
                                         bool key, const EncodedFrameSink& sink,
                                         bool repeat) override {
        if (script_.blackOnGpu) {
            black_ = true;
            return platform::Error{"la GPU non ha scritto la superficie NV12"};
        }
        return Encode(ts, key, sink, repeat, texture ? texture->Width() : 0,
                      texture ? texture->Height() : 0);
    }
    platform::Result<void> EncodeCpuFrame(const uint8_t*, uint32_t ts, bool key,
                                          const EncodedFrameSink& sink, bool repeat) override {
        return Encode(ts, key, sink, repeat, opened_.width, opened_.height);
    }
    void SetBitrate(int b) override;
    int Bitrate() const override { return bitrate_; }
    bool SurfaceWasBlack() const override { return black_; }
    void Close() override {}

  private:
    bool black_ = false;
    platform::Result<void> Encode(uint32_t ts, bool key, const EncodedFrameSink& sink, bool repeat,
                                  int width, int height);
    FakePipelineEnvironment* env_;
    EncoderScript script_;
    std::string display_;
    int bitrate_;
    EncoderOpen opened_;
    int count_ = 0;
};

class FakeCapture : public PipelineCapture {
  public:
    FakeCapture(FakePipelineEnvironment* env, CaptureScript script, std::string display)
        : env_(env), script_(std::move(script)), display_(std::move(display)) {}
    CaptureResult Acquire(int timeoutMs, bool, std::string* error) override;
    std::string Mode() const override { return HasGpuTexture() ? "dxgi" : "gdi_software"; }
    std::string ConversionName() const override { return HasGpuTexture() ? "shader" : "cpu"; }
    bool HasGpuTexture() const override { return script_.gpu && !software_; }
    platform::Nv12Texture* GpuTexture() override { return &texture_; }
    const uint8_t* CpuFrame() const override { return frame_.data(); }
    int EvenWidth() const override { return script_.width; }
    int EvenHeight() const override { return script_.height; }
    platform::Result<void> SwitchToSoftware() override {
        software_ = true;
        return {};
    }
    bool CursorEmbedded() const override {
        return script_.cursorEmbeddedFrom >= 0 && frames_ >= script_.cursorEmbeddedFrom;
    }
    std::string CursorShape() const override {
        return script_.cursorShape ? script_.cursorShape(frames_) : "default";
    }
    const std::string& Display() const { return display_; }

  private:
    FakePipelineEnvironment* env_;
    CaptureScript script_;
    std::string display_;
    std::vector<uint8_t> frame_ =
        std::vector<uint8_t>(static_cast<size_t>(script_.width) * script_.height * 3 / 2, 128);
    int frames_ = 0;
    int64_t lastChangeUs_ = -1;  // -1: the first picture is still to come
    bool software_ = false;
    platform::Nv12Texture texture_{nullptr, script_.width, script_.height, false};
};

class FakePipelineEnvironment : public PipelineEnvironment {
  public:
    // Time starts at 1 s so that zero never looks like "unset".
    std::atomic<int64_t> nowUs{1000000};
    // The pipeline thread stops advancing time here and really waits.
    std::atomic<int64_t> holdAtUs{INT64_MAX};
    // The pipeline thread is waiting at the hold point.
    std::atomic<bool> holding{false};

    std::mutex mutex;                                                 // guards everything below
    std::map<std::string, std::deque<CaptureScript>> captureScripts;  // by display id
    CaptureScript defaultCapture;
    std::deque<EncoderScript> encoderScripts;
    EncoderScript defaultEncoder;
    std::vector<std::string> logLines;
    std::vector<std::string> captureOpens;
    std::vector<EncodeCall> encodes;
    std::vector<int> bitrateChanges;
    std::vector<bool> keepAwake;
    std::vector<DisplayInfo> displays;
    std::thread::id pipelineThread;

    int64_t NowMs() const { return nowUs.load() / 1000; }
    bool Held() const { return nowUs.load() >= holdAtUs.load(); }

    platform::Result<std::unique_ptr<PipelineCapture>> CreateCapture(
        const DisplayInfo& display) override {
        CaptureScript script;
        {
            std::lock_guard<std::mutex> lock(mutex);
            pipelineThread = std::this_thread::get_id();
            captureOpens.push_back(display.id);
            auto& queue = captureScripts[display.id];
            if (queue.empty()) {
                script = defaultCapture;
            } else {
                script = queue.front();
                queue.pop_front();
            }
        }
        if (script.beforeOpen)
            script.beforeOpen();
        if (!script.opens)
            return platform::Error{script.error};
        return std::unique_ptr<PipelineCapture>(
            std::make_unique<FakeCapture>(this, script, display.id));
    }

    std::vector<bool> gpuOpens;  // per encoder open: for device pictures
    std::vector<EncoderOpen> encoderOpens;
    platform::Result<std::unique_ptr<VideoEncoder>> OpenForGpu(
        platform::Nv12Texture* texture, EncoderCodec, int fps, int bitrate, int, int level,
        std::string* name, const std::vector<std::string>& rejected) override {
        const EncoderOpen opened{true, texture ? texture->Width() : 0,
                                 texture ? texture->Height() : 0, fps, level};
        {
            std::lock_guard<std::mutex> lock(mutex);
            gpuOpens.push_back(true);
            encoderOpens.push_back(opened);
        }
        return Open(opened, bitrate, name, rejected);
    }
    platform::Result<std::unique_ptr<VideoEncoder>> OpenForCpu(
        int width, int height, EncoderCodec, int fps, int bitrate, std::string* name,
        const std::vector<std::string>& rejected, int, int level) override {
        const EncoderOpen opened{false, width, height, fps, level};
        {
            std::lock_guard<std::mutex> lock(mutex);
            gpuOpens.push_back(false);
            encoderOpens.push_back(opened);
        }
        return Open(opened, bitrate, name, rejected);
    }

    std::vector<DisplayInfo> EnumerateDisplays() override {
        std::lock_guard<std::mutex> lock(mutex);
        return displays;
    }
    // The display under the user's focus, by the time it is asked.
    std::function<std::string(int64_t nowUs)> activeDisplay;
    std::vector<int64_t> activePolls;
    std::string ActiveDisplayId() override {
        std::lock_guard<std::mutex> lock(mutex);
        activePolls.push_back(nowUs.load());
        return activeDisplay ? activeDisplay(nowUs.load()) : "";
    }
    void Log(const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex);
        logLines.push_back(line);
    }
    void KeepAwake(bool on) override {
        std::lock_guard<std::mutex> lock(mutex);
        keepAwake.push_back(on);
    }

    int64_t NowUs() override { return nowUs.load(); }

    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   int64_t deadlineUs, const std::function<bool()>& wake) override {
        const bool pipeline = OnPipelineThread();
        while (!wake()) {
            if (!pipeline) {
                // Another thread's wait ends when the pipeline's time passes it.
                if (nowUs.load() >= deadlineUs)
                    return;
            } else if (deadlineUs <= holdAtUs.load()) {
                holding = false;
                Advance(deadlineUs);
                return;
            } else if (nowUs.load() < holdAtUs.load()) {
                Advance(holdAtUs.load());
            }
            if (pipeline)
                holding = true;
            cv.wait_for(lock, std::chrono::milliseconds(1));
        }
        if (pipeline)
            holding = false;
    }

    bool OnPipelineThread() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::this_thread::get_id() == pipelineThread;
    }

    void Advance(int64_t toUs) {
        int64_t current = nowUs.load();
        while (toUs > current && !nowUs.compare_exchange_weak(current, toUs)) {
        }
    }

    // Blocks the test until the predicate over the recorded state holds.
    bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
        for (int i = 0; i < seconds * 1000; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (done())
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::vector<std::string> LinesStartingWith(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const auto& line : logLines)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }

  private:
    platform::Result<std::unique_ptr<VideoEncoder>> Open(const EncoderOpen& opened, int bitrate,
                                                         std::string* name,
                                                         const std::vector<std::string>& rejected) {
        std::lock_guard<std::mutex> lock(mutex);
        EncoderScript script = defaultEncoder;
        while (!encoderScripts.empty()) {
            script = encoderScripts.front();
            encoderScripts.pop_front();
            if (std::find(rejected.begin(), rejected.end(), script.name) == rejected.end())
                break;
        }
        if (!script.opens)
            return platform::Error{script.openError};
        *name = script.name;
        const std::string display = captureOpens.empty() ? "" : captureOpens.back();
        return std::unique_ptr<VideoEncoder>(
            std::make_unique<FakeEncoder>(this, script, display, bitrate, opened));
    }

    friend class FakeEncoder;
    friend class FakeCapture;
};

inline void FakeEncoder::SetBitrate(int b) {
    bitrate_ = b;
    std::lock_guard<std::mutex> lock(env_->mutex);
    env_->bitrateChanges.push_back(b);
}

inline platform::Result<void> FakeEncoder::Encode(uint32_t ts, bool key,
                                                  const EncodedFrameSink& sink, bool repeat,
                                                  int width, int height) {
    if (script_.failAfter >= 0 && count_ >= script_.failAfter)
        return platform::Error{script_.encodeError};
    ++count_;
    {
        std::lock_guard<std::mutex> lock(env_->mutex);
        env_->encodes.push_back(
            {env_->NowMs(), ts, key, repeat, display_, script_.name, width, height});
    }
    uint8_t byte = key ? 0x65 : 0x41;
    sink(EncodedFrame{&byte, 1, ts, key});
    return {};
}

inline CaptureResult FakeCapture::Acquire(int timeoutMs, bool, std::string* error) {
    if (env_->Held())
        return CaptureResult::NoFrame;
    if (script_.reopenAfterFrames > 0 && frames_ >= script_.reopenAfterFrames)
        return CaptureResult::Reopen;
    if (script_.errorAfterFrames > 0 && frames_ >= script_.errorAfterFrames) {
        *error = "capture lost";
        return CaptureResult::Error;
    }
    const int64_t now = env_->NowUs();
    if (lastChangeUs_ < 0) {
        lastChangeUs_ = now;
        if (!script_.firstFrame)
            return CaptureResult::NoFrame;
        // The first picture is there as soon as the capture is.
        ++frames_;
        return CaptureResult::NewFrame;
    }
    const int64_t until = std::min<int64_t>(now + int64_t{timeoutMs} * 1000, env_->holdAtUs.load());
    const auto change = script_.changes(lastChangeUs_, until);
    if (change && *change > lastChangeUs_) {
        lastChangeUs_ = *change;
        env_->Advance(std::max(*change, now) + script_.grabUs);
        ++frames_;
        return CaptureResult::NewFrame;
    }
    env_->Advance(until);
    return CaptureResult::NoFrame;
}

}  // namespace marlune::test

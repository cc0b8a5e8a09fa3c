#pragma once
// One capture per display for all its viewers. The pipelines of every viewer
// watching a display share one capture source: it grabs once per frame,
// converts once to NV12 and hands each pipeline the same picture by
// reference. Change detection and the cursor are the source's; encoders,
// rates, keyframes, display switches and error texts stay each pipeline's
// own. A source lives while at least one pipeline uses it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/codec/video_device.h"
#include "stream/pipeline/pipeline_environment.h"

namespace marlune {

// What a source captures: one display (or window), with the cursor drawn or
// not, on the GPU path or in software. Pipelines that differ in any of these
// use sources of their own.
struct CaptureSourceKey {
    DisplayInfo display;
    bool drawCursor = true;
    bool software = false;

    auto Tied() const {
        return std::tie(display.id, display.rect.left, display.rect.top, display.rect.right,
                        display.rect.bottom, display.windowHandle, drawCursor, software);
    }
    bool operator<(const CaptureSourceKey& other) const { return Tied() < other.Tied(); }
};

class CaptureSource;

// The process's sources by key, and the pipelines' views of them.
class CaptureSources {
  public:
    // Opens the one capture a source runs, on the source's own thread.
    using Opener = std::function<platform::Result<std::unique_ptr<PipelineCapture>>(
        const CaptureSourceKey& key)>;
    explicit CaptureSources(Opener open) : open_(std::move(open)) {}

    // A pipeline's view of the display's source, opening the source when
    // none runs, or the open's error text when it cannot be opened.
    platform::Result<std::unique_ptr<PipelineCapture>> Watch(const DisplayInfo& display);

    // The source of a key, shared, or the error when it cannot open.
    platform::Result<std::shared_ptr<CaptureSource>> SourceFor(const CaptureSourceKey& key);

  private:
    void Forget(const CaptureSourceKey& key, const CaptureSource* source);

    Opener open_;
    std::mutex mutex_;
    // The running source of each key, known by its address too so that it
    // can be told apart without taking a reference to it.
    struct Entry {
        std::weak_ptr<CaptureSource> source;
        const CaptureSource* address = nullptr;
    };
    std::map<CaptureSourceKey, Entry> sources_;

    friend class CaptureSource;
};

// One published picture and what the capture said about itself with it.
struct SourceFrame {
    uint64_t sequence = 0;  // 0: nothing captured yet
    // Read only: every view hands the same surface to its encoder.
    std::shared_ptr<platform::Nv12Texture> picture;
    std::string mode;
    std::string conversion;
    bool gpu = false;
    int evenWidth = 0;
    int evenHeight = 0;
    bool cursorEmbedded = false;
    std::string cursorShape = "default";
};

// A display's capture on a thread of its own. Views ask for a picture newer
// than the last one they had; one capture step answers every view waiting.
class CaptureSource {
  public:
    CaptureSource(CaptureSourceKey key, CaptureSources* owner);
    ~CaptureSource();
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    // Waits for the open on the source's thread and says how it went.
    platform::Result<void> WaitOpened();

    // The newest state after the picture numbered seen: NewFrame with a
    // newer picture, NoFrame when none came within the timeout, or the
    // Reopen or Error that ended the source.
    CaptureResult Next(uint64_t seen, int timeoutMs, SourceFrame* frame, std::string* error);
    // The newest state without waiting.
    SourceFrame Current();

    const CaptureSourceKey& Key() const { return key_; }

  private:
    void Run();
    void Publish(PipelineCapture& capture, CaptureResult result, const std::string& error);
    std::shared_ptr<platform::Nv12Texture> FreePicture(int width, int height);
    int CaptureTimeoutMs();

    const CaptureSourceKey key_;
    CaptureSources* owner_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool opened_ = false;
    bool openFailed_ = false;
    CaptureResult end_ = CaptureResult::NoFrame;  // Reopen or Error once the source ended
    std::string error_;
    SourceFrame frame_;
    // Deadlines (monotonic µs) of the views waiting now.
    std::multiset<int64_t> waiting_;

    std::vector<std::shared_ptr<platform::Nv12Texture>> pictures_;  // reused once no view holds one
    std::thread thread_;
};

// The system's sources: the real capture of each display.
CaptureSources& SystemCaptureSources();

}  // namespace marlune

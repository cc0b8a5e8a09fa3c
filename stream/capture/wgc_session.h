#pragma once

#include <functional>
#include <memory>
#include <string>

#include "stream/capture/capture_system.h"

namespace marlune {

// Captures a monitor or a window through the window-capture runtime: hides
// the capture border, controls the cursor and hands over the newest frame.
class WgcSession {
  public:
    struct Options {
        uint64_t monitor = 0;
        uint64_t window = 0;
        bool cursorCapture = false;
        bool requireBorderAndCursorControl = false;
        bool hdr = false;
    };
    // What a pulled frame is checked against and handed to.
    struct PullContext {
        bool monitorCapture = true;
        int width = 0;  // the capture rect's size
        int height = 0;
        std::function<bool(const Picture&)> convert;
        bool sizeChanged = false;
        bool conversionFailed = false;
        std::string* error = nullptr;
    };

    // A started session, or the error text (the unavailable flag, when
    // given, set as the failure says; the runtime may be null when it is
    // missing).
    static platform::Result<std::unique_ptr<WgcSession>> Create(std::unique_ptr<WgcRuntime> runtime,
                                                                const Options& options,
                                                                bool* unavailable);
    ~WgcSession();

    void SetCursorCapture(bool on);
    bool cursorCapture() const { return cursorCapture_; }
    // True when a frame was taken (and handled) within the timeout.
    bool WaitFrame(int timeoutMs, PullContext& ctx, bool* errorFlag, uint64_t (*clock)(void*),
                   void* clockArg);
    bool PullFrame(PullContext& ctx, bool* errorFlag);
    // Waits for the frame-arrived event alone.
    bool WaitEvent(int timeoutMs) { return runtime_->WaitFrameEvent(timeoutMs); }
    void Close();

  private:
    explicit WgcSession(std::unique_ptr<WgcRuntime> runtime) : runtime_(std::move(runtime)) {}
    std::unique_ptr<WgcRuntime> runtime_;
    bool cursorCapture_ = false;
};

}  // namespace marlune

/*
 * Runs a window-capture runtime from start to close and hands its frames to a caller's callback.
 * Create applies the cursor and border settings and starts the capture; after that PullFrame
 * empties the runtime's queue without waiting, and WaitFrame repeats PullFrame until a timeout.
 * What became of a frame is noted in the PullContext, while runtime errors set a separate flag.
 */
#include "stream/capture/wgc_session.h"

#include <cstring>

namespace marlune {

namespace {

// A class missing at one of these steps means that the runtime itself is absent, not that the
// monitor or window was refused. The texts must equal the step names the runtime reports.
bool ActivationStep(const char* step) {
    return step && (std::strcmp(step, "WGC activation factory") == 0 ||
                    std::strcmp(step, "WGC pool factory") == 0);
}

}  // namespace

platform::Result<std::unique_ptr<WgcSession>> WgcSession::Create(
    std::unique_ptr<WgcRuntime> runtime, const Options& o, bool* unavailable) {
    if (unavailable)
        *unavailable = false;
    if (!runtime) {
        if (unavailable)
            *unavailable = true;
        return platform::Error{
            FormatHresultError("WGC activation factory", platform::kClassNotRegistered)};
    }
    std::unique_ptr<WgcSession> s(new WgcSession(std::move(runtime)));
    s->cursorCapture_ = o.cursorCapture;
    const char* step = nullptr;
    platform::HResult hr = s->runtime_->Create(o.monitor, o.window, o.hdr, &step);
    if (platform::Failed(hr)) {
        if (hr == platform::kClassNotRegistered && ActivationStep(step) && unavailable)
            *unavailable = true;
        s->Close();
        return platform::Error{FormatHresultError(step ? step : "WGC create capture item", hr)};
    }
    const bool cursorControl = s->runtime_->HasCursorControl();
    const bool borderControl = s->runtime_->HasBorderControl();
    // Without this requirement a missing control is no failure; its setting is skipped below.
    if (o.requireBorderAndCursorControl && (!cursorControl || !borderControl)) {
        if (unavailable)
            *unavailable = true;
        s->Close();
        return platform::Error{"WGC borderless cursor control unavailable"};
    }
    platform::Result<void> started;
    if (cursorControl)
        started = CheckHresult(s->runtime_->SetCursorCaptureEnabled(o.cursorCapture),
                               "WGC IsCursorCaptureEnabled");
    if (started && borderControl)
        started = CheckHresult(s->runtime_->SetBorderRequired(false), "WGC IsBorderRequired");
    // Started last, so that the frames already follow the cursor and border settings. The first
    // step that fails skips the rest and keeps its error.
    if (started)
        started = CheckHresult(s->runtime_->Start(), "WGC StartCapture");
    if (!started) {
        s->Close();
        return platform::Error{started.error()};
    }
    return s;
}

WgcSession::~WgcSession() {
    Close();
}

// After a failed Create this runs twice, once there and again from the destructor.
void WgcSession::Close() {
    if (runtime_)
        runtime_->Close();
}

void WgcSession::SetCursorCapture(bool on) {
    if (on == cursorCapture_)
        return;
    cursorCapture_ = on;
    if (runtime_ && runtime_->HasCursorControl())
        runtime_->SetCursorCaptureEnabled(on);
}

bool WgcSession::PullFrame(PullContext& ctx, bool* errorFlag) {
    std::optional<WgcRuntime::Frame> newest;
    platform::HResult hr = runtime_->TryGetNextFrame(&newest);
    if (platform::Failed(hr)) {
        *errorFlag = true;
        if (ctx.error)
            *ctx.error = FormatHresultError("WGC TryGetNextFrame", hr);
        return false;
    }
    if (!newest)
        return false;
    // Only the newest of the queued frames is converted.
    for (;;) {
        std::optional<WgcRuntime::Frame> next;
        hr = runtime_->TryGetNextFrame(&next);
        if (platform::Failed(hr)) {
            *errorFlag = true;
            if (ctx.error)
                *ctx.error = FormatHresultError("WGC TryGetNextFrame", hr);
            return false;
        }
        if (!next)
            break;
        newest = std::move(next);
    }
    const Picture& p = newest->picture;
    // For a monitor the content size counts as well: 2560 x 1440 content in a 1920 x 1080 picture
    // is a change when the context expects 1920 x 1080, but not for a window. A changed frame is
    // not converted, yet PullFrame still returns true.
    const bool changed = (ctx.monitorCapture && (newest->contentWidth != ctx.width ||
                                                 newest->contentHeight != ctx.height)) ||
                         p.width != ctx.width || p.height != ctx.height;
    if (changed) {
        ctx.sizeChanged = true;
    } else if (!ctx.convert || !ctx.convert(p)) {
        ctx.conversionFailed = true;
    }
    return true;
}

bool WgcSession::WaitFrame(int timeoutMs, PullContext& ctx, bool* errorFlag,
                           uint64_t (*clock)(void*), void* clockArg) {
    *errorFlag = false;
    const uint64_t start = clock(clockArg);
    // Tried before the timeout is looked at, so a queued frame is delivered even with a timeout of
    // 0.
    if (PullFrame(ctx, errorFlag))
        return true;
    if (*errorFlag || timeoutMs <= 0)
        return false;
    for (;;) {
        const uint64_t now = clock(clockArg);
        if (now >= start + static_cast<uint64_t>(timeoutMs))
            return false;
        // Waits only for what is left: with start 1000, timeout 50 and now 1030, that is 20 ms.
        const bool signalled = runtime_->WaitFrameEvent(static_cast<int>(start + timeoutMs - now));
        if (PullFrame(ctx, errorFlag))
            return true;
        if (*errorFlag || !signalled)
            return false;
    }
}

}  // namespace marlune

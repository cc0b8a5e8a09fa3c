#include <cstring>

#include "platform/errors/win32_error.h"
#include "stream/capture/desktop_capture_state.h"
#include "stream/color/bgra_to_nv12.h"

namespace marlune {

namespace {

constexpr uint64_t kGdiFrameMs = 33;

// Win32 failures of the screen copy without an error number of their own.
platform::HResult OrGenFailure(platform::HResult hr) {
    return hr == platform::kSOk ? platform::HResultFromWin32(platform::kErrorGenFailure) : hr;
}

}  // namespace

bool DesktopCapture::State::EnsureDibSurface(int width, int height) {
    if (width <= 1 || height <= 1)
        return false;
    if (dibReady && dib.width == width && dib.height == height)
        return true;
    ReleaseDibSurface();
    dib.Reset(width, height);
    const int ew = width & ~1, eh = height & ~1;
    cpuNv12.resize(static_cast<size_t>(ew) * eh * 3 / 2, 0);
    dibReady = true;
    return true;
}

void DesktopCapture::State::ReleaseDibSurface() {
    dib = Picture{};
    dibReady = false;
}

platform::Result<void> DesktopCapture::State::SwitchToSoftware() {
    bridge.reset();
    wgc.reset();
    ReleaseDuplication();
    output.reset();
    nv12.clear();
    nv12.shrink_to_fit();
    gdiPicture = Picture{};
    device.reset();
    if (!EnsureDibSurface(Width(), Height()))
        return CheckHresult(platform::kEFail, "Create software GDI capture surface");
    evenWidth = std::max(2, Width() & ~1);
    evenHeight = std::max(2, Height() & ~1);
    hdr = false;
    conversionName = "cpu_bt709";
    secureGdi = false;
    software = true;
    softwareFallbackDeadline = 0;
    nextGdiFrameTime = 0;
    return {};
}

bool DesktopCapture::State::Paced(int timeoutMs, bool drawCursor) {
    if (drawCursor != lastCursorFlag || nextGdiFrameTime == 0)
        return false;
    uint64_t now = Now();
    if (now >= nextGdiFrameTime)
        return false;
    const uint64_t left = nextGdiFrameTime - now;
    const uint64_t wait = timeoutMs > 0 ? std::min<uint64_t>(left, timeoutMs) : 0;
    if (wait > 0)
        sys->SleepMs(wait);
    return Now() < nextGdiFrameTime;
}

void DesktopCapture::State::DrawCursor(Picture& p, int width, int height) {
    SystemCursor c;
    if (!sys->GetCursor(&c) || !c.showing || !c.hasHandle)
        return;
    DrawCursor(p, width, height, 0, c);
}

void DesktopCapture::State::DrawCursor(Picture& p, int width, int height, int top,
                                       const SystemCursor& c) {
    const int x = c.x - rect.left - c.hotspotX;
    const int y = c.y - rect.top - c.hotspotY;
    // Partly off the left or top edge is still drawn; further off is not.
    if (!(x > -256 && y > -256 && x < width && y < height))
        return;
    if (p.format != PixelFormat::Bgra8)
        return;
    for (int cy = 0; cy < c.height; ++cy) {
        const int py = y + cy - top;
        if (y + cy < 0 || y + cy >= height || py < 0 || py >= p.height)
            continue;
        uint8_t* row = p.Row(py);
        for (int cx = 0; cx < c.width; ++cx) {
            const int px = x + cx;
            if (px < 0 || px >= width || px >= p.width)
                continue;
            const uint32_t s = c.argb[static_cast<size_t>(cy) * c.width + cx];
            const uint32_t a = s >> 24;
            if (a == 0)
                continue;
            uint8_t* d = row + 4 * px;
            const uint32_t inv = 255 - a;
            d[0] = static_cast<uint8_t>(
                std::min<uint32_t>(255, (s & 0xFF) + (d[0] * inv + 127) / 255));
            d[1] = static_cast<uint8_t>(
                std::min<uint32_t>(255, ((s >> 8) & 0xFF) + (d[1] * inv + 127) / 255));
            d[2] = static_cast<uint8_t>(
                std::min<uint32_t>(255, ((s >> 16) & 0xFF) + (d[2] * inv + 127) / 255));
        }
    }
}

CaptureResult DesktopCapture::State::SoftwareGdiAcquire(int timeoutMs, bool drawCursor,
                                                        std::string* error) {
    sys->SwitchThreadToInputDesktop();
    DisplayRect now;
    if (monitor && sys->MonitorRect(monitor, &now) && !(now == rect))
        return CaptureResult::Reopen;
    if (Paced(timeoutMs, drawCursor))
        return CaptureResult::NoFrame;
    const int w = Width(), h = Height();
    if (!EnsureDibSurface(w, h))
        return CaptureFailed(
            error, FormatHresultError("Create software GDI capture surface", platform::kEFail));
    const char* step = "BitBlt desktop";
    const platform::HResult hr = sys->GrabScreen(rect, &dib, &step);
    if (platform::Failed(hr) || dib.width != w || dib.height != h)
        return CaptureFailed(
            error,
            FormatHresultError(step, platform::Failed(hr) ? hr : OrGenFailure(platform::kSOk)));
    if (drawCursor)
        DrawCursor(dib, w, h);
    BgraToNv12Bt709(dib.Data(), dib.stride, w, h, cpuNv12.data());
    cursorEmbedded = false;
    lastCursorFlag = drawCursor;
    haveFrame = true;
    nextGdiFrameTime = Now() + kGdiFrameMs;
    FinishFrame(drawCursor);
    return CaptureResult::NewFrame;
}

CaptureResult DesktopCapture::State::SecureGdiAcquire(int timeoutMs, bool drawCursor,
                                                      std::string* error) {
    const DesktopSwitch sw = sys->SwitchThreadToInputDesktop();
    if (!sw.onInputDesktop) {
        return CaptureFailed(
            error,
            FormatHresultError("Switch to secure desktop",
                               platform::HResultFromWin32(
                                   sw.win32Error ? sw.win32Error : platform::kErrorAccessDenied)));
    }
    if (!sw.secure)
        return CaptureResult::NoFrame;
    if (Paced(timeoutMs, drawCursor))
        return CaptureResult::NoFrame;
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (!device || !device->EnsureGdiSurface(w, h))
        return CaptureFailed(
            error, FormatHresultError("Create secure desktop GDI surface", platform::kEFail));
    const char* step = "BitBlt desktop";
    const platform::HResult hr = sys->GrabScreen(rect, &gdiPicture, &step);
    if (platform::Failed(hr)) {
        const char* secureStep = std::strcmp(step, "Acquire desktop DC") == 0
                                     ? "Acquire secure desktop DC"
                                     : "BitBlt secure desktop";
        return CaptureFailed(error, FormatHresultError(secureStep, hr));
    }
    if (drawCursor)
        DrawCursor(gdiPicture, w, h);
    cursorEmbedded = false;
    lastCursorFlag = drawCursor;
    if (platform::Result<void> converted = ConvertToNv12(gdiPicture); !converted)
        return CaptureFailed(error, converted.error());
    haveFrame = true;
    nextGdiFrameTime = Now() + kGdiFrameMs;
    FinishFrame(drawCursor);
    return CaptureResult::NewFrame;
}

}  // namespace marlune

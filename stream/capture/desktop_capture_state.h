#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream/capture/capture_system.h"
#include "stream/capture/desktop_capture.h"
#include "stream/capture/wgc_session.h"

namespace marlune {

// Everything a capture object owns, shared by the files of its methods.
struct DesktopCapture::State {
    std::shared_ptr<CaptureSystem> sys;

    uint64_t wgcFirstFrameDeadline = 0;
    uint64_t bridgeRetryTime = 0;
    bool bridgeUnavailable = false;
    uint64_t monitor = 0;
    DisplayRect rect;
    std::string deviceName;
    uint64_t adapterLuid = 0;
    bool monitorCapture = true;
    bool movedAdapter = false;
    bool secureGdi = false;
    bool software = false;
    Picture dib;  // software capture surface
    bool dibReady = false;
    std::vector<uint8_t> cpuNv12;
    uint64_t secureRetryDeadline = 0;
    uint64_t softwareFallbackDeadline = 0;
    uint64_t nextGdiFrameTime = 0;
    bool hdr = false;
    float sdrWhiteScale = 1.0f;
    uint64_t nextHdrCheck = 0;
    std::unique_ptr<BridgeClient> bridge;
    bool haveFrame = false;
    bool lastCursorFlag = false;
    bool cursorEmbedded = false;
    const char* cursorShape = "default";
    const char* conversionName = "unknown";
    std::unique_ptr<WgcSession> wgc;
    std::unique_ptr<CaptureDevice> device;
    std::shared_ptr<const DisplayAdapter> adapter;
    std::shared_ptr<const DisplayOutput> output;
    std::unique_ptr<Duplication> duplication;
    std::vector<uint8_t> nv12;  // the device's NV12 surface
    std::optional<Picture> lastDesktopCopy;
    Picture gdiPicture;  // secure-desktop GDI surface
    int evenWidth = 2;
    int evenHeight = 2;
    int rotation = kRotationIdentity;
    uint64_t window = 0;
    Nv12Frame frame;

    uint64_t Now() { return sys->NowMs(); }
    int Width() const { return rect.right - rect.left > 0 ? rect.right - rect.left : 0; }
    int Height() const { return rect.bottom - rect.top > 0 ? rect.bottom - rect.top : 0; }
    bool Secure() { return sys->IsSecureDesktopActive(); }

    // Capture modes.
    platform::Result<void> Open(const DisplayInfo& target);
    CaptureResult Acquire(int timeoutMs, bool drawCursor, std::string* error);
    // The steps of Acquire, in its order; a step with a result ends it.
    void UpdateCursorShape();
    std::optional<CaptureResult> FollowHdrAndSecureDesktop(int timeoutMs, bool drawCursor,
                                                           std::string* error, bool* secure);
    std::optional<CaptureResult> AcquireFromBridge(int timeoutMs, bool drawCursor,
                                                   std::string* error, bool secure);
    std::optional<CaptureResult> AcquireFromWgc(int timeoutMs, bool drawCursor, std::string* error,
                                                bool secure);
    std::optional<CaptureResult> RetryBridge(bool drawCursor, bool secure);
    std::optional<CaptureResult> OpenMissingDuplication(int timeoutMs, bool drawCursor,
                                                        std::string* error, bool secure);
    CaptureResult AcquireFromDuplication(int timeoutMs, bool drawCursor, std::string* error,
                                         bool secure);
    CaptureResult NoFirstDuplicationFrame(int timeoutMs, bool drawCursor, std::string* error,
                                          bool secure);
    CaptureResult RecoverLostDuplication(bool drawCursor);
    bool TryBridge(bool cursor);
    bool TryWgc(bool cursor);
    platform::Result<void> CreateDirectWgc(bool cursor, bool requireControl);
    platform::Result<void> SwitchToSecureGdi(bool use, const DesktopSwitch& sw,
                                             platform::HResult hr, const char* step);
    void ReleaseDuplication();
    void DropBridge();
    void DropWgc();
    // One wait for a window-capture frame. Without once, a session that
    // failed or never delivered is marked for dropping; with once (the first
    // wait of a session made in place of duplication) a pull error is an
    // Error and nothing is NoFrame.
    CaptureResult WgcFrameWait(int timeoutMs, std::string* error, bool* dropped, bool once = false);
    void FinishFrame(bool drawn);
    // Starts the software grace period if unset; true once it is over.
    bool SoftwareGraceOver();
    CaptureResult SoftwareFromNow(int timeoutMs, bool drawCursor, std::string* error);

    // Duplication.
    platform::HResult OpenDuplication(const char** step);
    enum class DupOutcome { Result, TimeoutBeforeFirstFrame, AccessLost };
    DupOutcome DuplicationStep(int timeoutMs, bool drawCursor, std::string* error,
                               CaptureResult* result);
    const Picture& WithCursor(const Picture& picture, Picture* scratch);
    platform::Result<void> ConvertDrawn(const Picture& picture, bool drawCursor);

    // GDI.
    platform::Result<void> SwitchToSoftware();
    bool EnsureDibSurface(int width, int height);
    void ReleaseDibSurface();
    CaptureResult SoftwareGdiAcquire(int timeoutMs, bool drawCursor, std::string* error);
    CaptureResult SecureGdiAcquire(int timeoutMs, bool drawCursor, std::string* error);
    bool Paced(int timeoutMs, bool drawCursor);
    // Draws the system cursor into a picture of the capture's size, or into
    // rows of it that start at top.
    void DrawCursor(Picture& picture, int width, int height);
    void DrawCursor(Picture& picture, int width, int height, int top, const SystemCursor& cursor);

    // Colour.
    platform::Result<void> ConvertToNv12(const Picture& picture);
};

}  // namespace marlune

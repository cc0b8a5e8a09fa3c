#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream/capture/capture_errors.h"
#include "stream/color/picture.h"
#include "stream/displays/display_info.h"
#include "stream/displays/display_source.h"

namespace marlune {

// Result of attaching the calling thread to the input desktop.
struct DesktopSwitch {
    bool onInputDesktop = false;
    bool secure = false;      // the input desktop is not the normal one
    uint32_t win32Error = 0;  // on failure
};

// The system cursor as the capture code sees it.
struct SystemCursor {
    bool showing = false;
    bool hasHandle = false;
    int x = 0, y = 0;  // screen position of the hotspot
    int hotspotX = 0, hotspotY = 0;
    int width = 0, height = 0;
    std::vector<uint32_t> argb;     // premultiplied 0xAARRGGBB, width x height
    const char* shape = "default";  // CSS name from the cursor table
};

// One frame out of a duplication.
struct DuplicatedFrame {
    uint64_t lastMouseUpdateTime = 0;  // non-zero when the pointer changed
    bool pointerVisible = true;
    Picture picture;  // the desktop without the cursor
};

// Desktop duplication of one output.
class Duplication {
  public:
    virtual ~Duplication() = default;
    // kSOk with a frame, kDxgiWaitTimeout, or a failure.
    virtual platform::HResult AcquireNextFrame(int timeoutMs, DuplicatedFrame* frame) = 0;
};

// A graphics device on a capture adapter: the NV12 target and its converters.
class CaptureDevice {
  public:
    virtual ~CaptureDevice() = default;
    virtual platform::HResult EnableMultithreadProtection() = 0;
    virtual platform::HResult CreateNv12Surface(int evenWidth, int evenHeight) = 0;
    // The shader converter; on success its conversion name.
    virtual bool BuildShaderConverter(const char** name) = 0;
    // The fixed-function converter: its conversion name, or the step text.
    virtual platform::Result<const char*> BuildVideoProcessor(int width, int height) = 0;
    virtual bool DeviceRemoved() = 0;
    virtual bool SupportsHdrDuplication(const DisplayOutput& output) = 0;
    virtual std::unique_ptr<Duplication> DuplicateOutput(const DisplayOutput& output,
                                                         bool hdrFormats,
                                                         platform::HResult* hr) = 0;
    // Converts a captured picture into the device's NV12 surface.
    virtual platform::Result<void> ConvertToNv12(const Picture& picture, bool displayHdr,
                                                 float sdrWhiteScale, int evenWidth, int evenHeight,
                                                 std::vector<uint8_t>* nv12) = 0;
    // The secure-desktop GDI surface of that size.
    virtual bool EnsureGdiSurface(int width, int height) = 0;
};

// The window-capture runtime behind a WGC session: one capture item with its
// frame pool and session.
class WgcRuntime {
  public:
    struct Frame {
        Picture picture;
        int contentWidth = 0;
        int contentHeight = 0;
    };
    virtual ~WgcRuntime() = default;
    // Creates item, pool and session; on failure the step text of the failed
    // step and its code (kClassNotRegistered at an activation step means the
    // runtime is missing).
    virtual platform::HResult Create(uint64_t monitor, uint64_t window, bool hdr,
                                     const char** step) = 0;
    virtual bool HasCursorControl() = 0;  // the session's second interface
    virtual bool HasBorderControl() = 0;  // the session's third interface
    virtual platform::HResult SetCursorCaptureEnabled(bool on) = 0;
    virtual platform::HResult SetBorderRequired(bool on) = 0;
    virtual platform::HResult Start() = 0;
    // kSOk with or without a frame (frame empty), or a failure.
    virtual platform::HResult TryGetNextFrame(std::optional<Frame>* frame) = 0;
    // Waits for the frame-arrived event; false on timeout.
    virtual bool WaitFrameEvent(int timeoutMs) = 0;
    virtual void Close() = 0;
};

// The host end of the tray's capture bridge.
class BridgeClient {
  public:
    enum Step { kFrame = 0, kTimeout = 1, kReopen = 2, kError = 3 };
    using FrameHandler = std::function<bool(const Picture&)>;
    virtual ~BridgeClient() = default;
    virtual int Capture(int timeoutMs, bool cursorCapture, const FrameHandler& handler) = 0;
};

// How asking the tray's capture bridge for a display ended.
enum class BridgeConnectStatus {
    kConnected = 0,
    kNoBridge = 1,         // no bridge, or one that failed or is not ours
    kNoWindowCapture = 2,  // the tray answered that it has no window capture
};

struct BridgeRequestParams {
    uint64_t adapterLuid = 0;
    std::string deviceName;
    int width = 0;
    int height = 0;
    bool cursorCapture = false;
    bool hdr = false;
};

// Everything the capture object asks of the platform.
class CaptureSystem {
  public:
    virtual ~CaptureSystem() = default;
    virtual uint64_t NowMs() = 0;
    virtual uint64_t NowUs() = 0;
    virtual void SleepMs(uint64_t ms) = 0;
    virtual DisplaySource& Displays() = 0;
    virtual bool IsSecureDesktopActive() = 0;
    virtual DesktopSwitch SwitchThreadToInputDesktop() = 0;
    virtual void InputDesktopSwitch() = 0;
    virtual bool MonitorRect(uint64_t monitor, DisplayRect* rect) = 0;
    virtual uint64_t MonitorFromPoint(int x, int y) = 0;
    virtual bool GetCursor(SystemCursor* cursor) = 0;
    virtual std::unique_ptr<CaptureDevice> CreateDevice(const DisplayAdapter& adapter,
                                                        platform::HResult* hr) = 0;
    // Copies a screen rectangle (the desktop DC): on failure the step text
    // and the code.
    virtual platform::HResult GrabScreen(const DisplayRect& rect, Picture* picture,
                                         const char** step) = 0;
    // Null when the window-capture runtime is missing.
    virtual std::unique_ptr<WgcRuntime> CreateWgcRuntime() = 0;
    virtual std::unique_ptr<BridgeClient> ConnectBridge(const BridgeRequestParams& params,
                                                        BridgeConnectStatus* status) = 0;
};

// The platform's capture system (the X server on Linux); null without one.
std::shared_ptr<CaptureSystem> PlatformCaptureSystem();

}  // namespace marlune

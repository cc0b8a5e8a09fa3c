#pragma once

#include <memory>

#include "platform/x11/x11_connection.h"
#include "stream/capture/capture_system.h"
#include "stream/displays/x11_display_source.h"

namespace marlune {

namespace x11 {
class ShmGrabber;
}

// Capture on the X server: duplication is a damage-driven shared-memory grab
// of the output's rectangle, the screen copy a plain shared-memory grab, the
// cursor comes from XFixes. There is no secure desktop, no HDR and no
// window-capture runtime here.
class X11CaptureSystem : public CaptureSystem {
  public:
    static std::shared_ptr<X11CaptureSystem> Open(const char* display = nullptr);
    ~X11CaptureSystem() override;

    uint64_t NowMs() override;
    uint64_t NowUs() override;
    void SleepMs(uint64_t ms) override;
    DisplaySource& Displays() override { return *displays_; }
    bool IsSecureDesktopActive() override { return false; }
    DesktopSwitch SwitchThreadToInputDesktop() override { return {true, false, 0}; }
    void InputDesktopSwitch() override {}
    bool MonitorRect(uint64_t monitor, DisplayRect* rect) override;
    uint64_t MonitorFromPoint(int x, int y) override;
    bool GetCursor(SystemCursor* cursor) override;
    std::unique_ptr<CaptureDevice> CreateDevice(const DisplayAdapter& adapter,
                                                platform::HResult* hr) override;
    platform::HResult GrabScreen(const DisplayRect& rect, Picture* picture,
                                 const char** step) override;
    std::unique_ptr<WgcRuntime> CreateWgcRuntime() override { return nullptr; }
    std::unique_ptr<BridgeClient> ConnectBridge(const BridgeRequestParams& params,
                                                BridgeConnectStatus* status) override;

  private:
    X11CaptureSystem(std::shared_ptr<X11DisplaySource> displays, std::string name);
    std::shared_ptr<X11DisplaySource> displays_;
    std::string displayName_;
    std::unique_ptr<x11::ShmGrabber> grabber_;
};

}  // namespace marlune

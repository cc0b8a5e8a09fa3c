#pragma once
// The session guard's window system on X11.
//
// Local input is blocked by an XInput 2 grab of every slave device except
// the XTest devices our own injection goes through: a grabbed slave floats
// off its master, so its events reach only us, and the X server drops the
// grab by itself when our connection goes away, so a host that dies never
// leaves the PC locked. Releases of keys and buttons that the master still
// holds from before the grab are passed on through the master's XTest
// device, so nothing stays stuck.
//
// X11 cannot hide a window from capture; the privacy screen holds every
// monitor in DPMS Off instead, forced again whenever something wakes it,
// with local input grabbed. Capture still reads the desktop. A server
// without DPMS has no privacy screen.

#include <memory>
#include <vector>

#include "platform/input/guard_window_system.h"
#include "platform/x11/x11_connection.h"

namespace marlune::platform {

class X11GuardWindowSystem final : public GuardWindowSystem {
  public:
    // display: the X display name, null for DISPLAY. Null when it cannot be
    // opened or has no XInput 2 or XTest.
    static std::unique_ptr<X11GuardWindowSystem> Open(const char* display = nullptr);
    ~X11GuardWindowSystem() override;

    bool BlockLocalInput(bool block) override;
    bool PrivacySupported() override;
    std::vector<MonitorRect> Monitors() override;
    bool ShowPrivacy(const std::vector<MonitorRect>& monitors, const PrivacyTexts& texts,
                     bool inputBlocked) override;
    void HidePrivacy() override;
    // A monitor in DPMS Off shows nothing, so there is nothing to draw.
    void RepaintPrivacy(const PrivacyTexts&, bool) override {}
    void RaisePrivacy() override;
    void Pump(std::chrono::milliseconds timeout) override;

  private:
    struct Grabbed {
        int device = 0;
        int master = 0;  // the master it was attached to
        bool keyboard = false;
    };

    X11GuardWindowSystem(std::unique_ptr<x11::Connection> c, int xiOpcode);
    bool UpdateGrabs();
    bool GrabOne(int device);
    void UngrabAll();
    void HandleEvent(void* cookie);
    void PassRelease(const Grabbed& from, int evtype, int detail);
    void KeepDark();

    std::unique_ptr<x11::Connection> c_;
    int xiOpcode_;
    int corePointer_ = 0;  // the master pair our XTest input goes through
    int coreKeyboard_ = 0;
    bool blocked_ = false;
    bool privacy_ = false;
    bool dpmsWasEnabled_ = false;
    std::vector<Grabbed> grabbed_;
};

}  // namespace marlune::platform

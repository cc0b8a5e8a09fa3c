#pragma once
// What the session guard asks of the window system: to block the local
// keyboard and mouse while injected input still arrives, and to black out
// the PC's monitors while screen capture still sees the desktop. Every call
// is made on the guard's own thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace marlune::platform {

struct MonitorRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const MonitorRect&) const = default;
};

// What the privacy screen shows, where it can show anything.
struct PrivacyTexts {
    std::string title;
    std::string message;
    std::string blockedNote;
};

class GuardWindowSystem {
  public:
    virtual ~GuardWindowSystem() = default;

    // Blocks every local input device (true only when all of them are
    // blocked; otherwise nothing stays blocked), or lifts the block. Local
    // releases of keys and buttons held when blocking started still reach
    // the system.
    virtual bool BlockLocalInput(bool block) = 0;

    // Whether this window system can black out its monitors without
    // blacking out capture.
    virtual bool PrivacySupported() = 0;
    // The monitors' rectangles in enumeration order.
    virtual std::vector<MonitorRect> Monitors() = 0;
    // Blacks out these monitors; false (and nothing shown) on any failure.
    virtual bool ShowPrivacy(const std::vector<MonitorRect>& monitors, const PrivacyTexts& texts,
                             bool inputBlocked) = 0;
    virtual void HidePrivacy() = 0;
    // Draws the texts again (they or the blocked note changed).
    virtual void RepaintPrivacy(const PrivacyTexts& texts, bool inputBlocked) = 0;
    // Puts the privacy screen back on top of whatever woke or covered it.
    virtual void RaisePrivacy() = 0;

    // Waits up to the timeout for window-system events and handles them.
    virtual void Pump(std::chrono::milliseconds timeout) = 0;
};

// The window system of the display the process runs on; null when it
// cannot be reached.
std::unique_ptr<GuardWindowSystem> OpenGuardWindowSystem();

}  // namespace marlune::platform

// Ctrl+Alt+Delete as it reaches the test X server: XInput 2 raw key events
// of the whole server, whichever window has the focus.

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/folders/known_folders.h"
#include "service/sas/sas.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

// "+Control_L" for a press, "-Control_L" for a release.
class RawKeyLog {
  public:
    RawKeyLog() : display_(XOpenDisplay(nullptr)) {
        int event = 0, error = 0;
        if (!display_ || !XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)) {
            return;
        }
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_RawKeyPress);
        XISetMask(mask, XI_RawKeyRelease);
        XIEventMask em{XIAllMasterDevices, sizeof mask, mask};
        XISelectEvents(display_, DefaultRootWindow(display_), &em, 1);
        XSync(display_, False);
        ready_ = true;
    }
    ~RawKeyLog() {
        if (display_) {
            XCloseDisplay(display_);
        }
    }
    bool ready() const { return ready_; }

    // What arrives until count entries are in or the time is up.
    std::vector<std::string> Collect(size_t count, std::chrono::milliseconds limit) {
        std::vector<std::string> out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (out.size() < count && std::chrono::steady_clock::now() < end) {
            if (!XPending(display_)) {
                pollfd p{ConnectionNumber(display_), POLLIN, 0};
                poll(&p, 1, 20);
                continue;
            }
            XEvent e;
            XNextEvent(display_, &e);
            if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode_ ||
                !XGetEventData(display_, &e.xcookie)) {
                continue;
            }
            const auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
            const KeySym sym =
                XkbKeycodeToKeysym(display_, static_cast<KeyCode>(raw->detail), 0, 0);
            const char* name = XKeysymToString(sym);
            out.push_back(std::string(e.xcookie.evtype == XI_RawKeyPress ? "+" : "-") +
                          (name ? name : "?"));
            XFreeEventData(display_, &e.xcookie);
        }
        return out;
    }

    bool AnyKeyDown() {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        for (char k : keys) {
            if (k != 0) {
                return true;
            }
        }
        return false;
    }

  private:
    Display* display_;
    int opcode_ = 0;
    bool ready_ = false;
};

TEST(SasKeysTest, CtrlAltDeleteIsPressedAndReleasedAndNoKeyStaysDown) {
    MARLUNE_REQUIRE_X();
    testing_support::TempDir data;
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, data.path());
    RawKeyLog log;
    ASSERT_TRUE(log.ready());
    ASSERT_TRUE(testing_support::Succeeded(SendSasNow()));
    EXPECT_EQ(log.Collect(6, std::chrono::seconds(5)),
              (std::vector<std::string>{"+Control_L", "+Alt_L", "+Delete", "-Delete", "-Alt_L",
                                        "-Control_L"}));
    EXPECT_FALSE(log.AnyKeyDown());
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, "");
}

TEST(SasKeysTest, ADisplayThatCannotBeReachedIsUnavailable) {
    testing_support::TempDir data;
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, data.path());
    SetSasDisplaySource([] { return SasDisplay{":97", ""}; });
    EXPECT_TRUE(testing_support::FailedWith(SendSasNow(), kSasUnavailable));
    SetSasDisplaySource(nullptr);
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, "");
}

}  // namespace
}  // namespace marlune

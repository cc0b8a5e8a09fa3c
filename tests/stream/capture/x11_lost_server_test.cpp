// Capture while the X server goes away (as at a logout): a private server,
// started for this test and killed under the capture objects.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_outputs.h"
#include "stream/capture/desktop_capture.h"
#include "stream/capture/x11_capture_system.h"
#include "stream/displays/display_info.h"

namespace marlune {
namespace {

// The test X server of scripts/services/xorg.sh, in a state folder of its own
// so that it is not the shared one the other tests use.
class PrivateXServer {
  public:
    PrivateXServer() {
        char tmpl[] = "/tmp/lost-x-XXXXXX";
        if (mkdtemp(tmpl))
            state_ = tmpl;
    }
    ~PrivateXServer() { Stop(); }

    // Its DISPLAY value, empty when it did not start.
    std::string Start() {
        if (state_.empty())
            return {};
        // Other servers on this machine (other checkouts' test servers) take
        // the lowest free display number, so once this one is killed the
        // next of them to start would get its number, and the test's last
        // check would reach that server. A number far above theirs, spread
        // by process id, stays free; a taken one is skipped.
        const int first = kFirstDisplay + static_cast<int>(getpid() % kDisplaySpread);
        for (int i = 0; i < kDisplayTries; ++i) {
            std::string display = StartOn(first + i);
            if (!display.empty())
                return display;
        }
        return {};
    }
    // Ends the server and removes its state folder.
    void Stop() {
        if (!state_.empty() && std::system(Command("stop").c_str()) == 0)
            state_.clear();
    }

  private:
    // The lowest-free servers hold a few numbers per checkout, far below 200;
    // 500 numbers keep two of these tests apart, 10 tries pass a few taken.
    static constexpr int kFirstDisplay = 200;
    static constexpr int kDisplaySpread = 500;
    static constexpr int kDisplayTries = 10;

    std::string StartOn(int number) {
        const std::string command =
            "MARLUNE_XORG_DISPLAY=" + std::to_string(number) + " " + Command("start");
        FILE* f = popen(command.c_str(), "r");
        if (!f)
            return {};
        char line[64] = {};
        const bool read = fgets(line, sizeof line, f) != nullptr;
        pclose(f);
        std::string out = read ? line : "";
        if (out.rfind("DISPLAY=", 0) != 0)
            return {};
        out = out.substr(8);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    std::string Command(const char* verb) const {
        return "MARLUNE_XORG_STATE='" + state_ +
               "' '" MARLUNE_SOURCE_DIR "/scripts/services/xorg.sh' " + verb + " 2>/dev/null";
    }
    std::string state_;
};

TEST(LostXServer, CaptureEndsWithTheModesResultAndTheProcessLives) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the test X server runs as root";
    if (access("/usr/bin/Xorg", X_OK) != 0)
        GTEST_SKIP() << "Xorg missing (scripts/setup installs xserver-xorg-core)";
    PrivateXServer server;
    const std::string display = server.Start();
    ASSERT_FALSE(display.empty()) << "private X server did not start";
    // This process talks to no other server.
    setenv("DISPLAY", display.c_str(), 1);

    DisplayInfo target;
    for (const auto& d : EnumerateDisplays()) {
        if (d.id == "DISPLAY1")
            target = d;
    }
    ASSERT_EQ(target.id, "DISPLAY1");

    // Duplication loses its device and asks to be opened again; the screen
    // copy of software mode fails.
    struct Case {
        const char* mode;
        CaptureResult expected;
        std::unique_ptr<DesktopCapture> cap;
    } cases[] = {
        {"dxgi", CaptureResult::Reopen, nullptr},
        {"gdi_software", CaptureResult::Error, nullptr},
    };
    std::string error;
    for (Case& c : cases) {
        c.cap = CreateDesktopCapture(target, X11CaptureSystem::Open(), &error);
        ASSERT_TRUE(c.cap) << c.mode << " " << error;
        if (std::string(c.mode) == "gdi_software")
            ASSERT_TRUE(c.cap->SwitchToSoftware(&error)) << error;
        ASSERT_STREQ(c.cap->CaptureMode(), c.mode);
        CaptureResult r = CaptureResult::NoFrame;
        for (int i = 0; i < 40 && r == CaptureResult::NoFrame; ++i)
            r = c.cap->Acquire(50, true, &error);
        ASSERT_EQ(r, CaptureResult::NewFrame) << c.mode << " " << error;
    }
    auto plain = x11::Connection::Open();
    ASSERT_TRUE(plain);

    server.Stop();

    for (Case& c : cases) {
        CaptureResult r = CaptureResult::NoFrame;
        for (int i = 0; i < 40 && (r == CaptureResult::NoFrame || r == CaptureResult::NewFrame);
             ++i) {
            r = c.cap->Acquire(50, true, &error);
        }
        EXPECT_EQ(r, c.expected) << c.mode << " " << CaptureResultName(r) << " " << error;
        c.cap.reset();  // closes its dead connections
    }
    EXPECT_TRUE(x11::ListOutputs(*plain).empty());
    EXPECT_TRUE(plain->lost());
    plain.reset();
    // What the pipeline does after Reopen: opening again fails plainly.
    EXPECT_FALSE(X11CaptureSystem::Open());
}

}  // namespace
}  // namespace marlune

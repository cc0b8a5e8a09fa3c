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
#include "tests/testing/private_x_server.h"

namespace marlune {
namespace {

using testing_support::PrivateXServer;

TEST(LostXServer, CaptureEndsWithTheModesResultAndTheProcessLives) {
    if (const char* why = PrivateXServer::WhyUnavailable())
        GTEST_SKIP() << why;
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
        auto created = CreateDesktopCapture(target, X11CaptureSystem::Open());
        ASSERT_TRUE(created) << c.mode << " " << created.error();
        c.cap = std::move(created).value();
        if (std::string(c.mode) == "gdi_software") {
            const platform::Result<void> switched = c.cap->SwitchToSoftware();
            ASSERT_TRUE(switched) << switched.error();
        }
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

/*
 * Checks display enumeration and the choice of the active display against a live X server, whose
 * layout the tests rearrange with xrandr and whose pointer they move with xdotool. Those tools run
 * as separate commands, so an expectation reads the state the last command left on the server, and
 * a command must have exited with 0 before anything is read back. Rectangles are left, top, right,
 * bottom: {1920, 0, 3200, 1024} is a monitor of 1280 by 1024.
 */
#include <gtest/gtest.h>

#include "stream/displays/display_info.h"
#include "stream/displays/x11_display_source.h"
#include "tests/testing/x_server.h"

// Xlib last: its macros clash with names of ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace marlune {
namespace {

using xtest::Shell;

class X11Displays : public ::testing::Test {
  protected:
    void SetUp() override { MARLUNE_REQUIRE_X(); }
    xtest::XLayoutGuard layout_;
};

TEST_F(X11Displays, TwoMonitorsWithTheirRectangles) {
    const auto list = EnumerateDisplays();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "DISPLAY1");
    EXPECT_EQ(list[0].deviceName, "\\\\.\\DISPLAY1");
    EXPECT_EQ(list[0].rect, (DisplayRect{0, 0, 1920, 1080}));
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[1].id, "DISPLAY2");
    EXPECT_EQ(list[1].rect, (DisplayRect{1920, 0, 3200, 1024}));
    EXPECT_FALSE(list[1].primary);
    for (const auto& d : list) {
        ASSERT_TRUE(d.adapter);
        ASSERT_TRUE(d.output);
        EXPECT_EQ(d.output->adapterLuid, d.adapter->luid);
        EXPECT_GT(d.refreshRate, 1);
        EXPECT_EQ(d.rotation, kRotationIdentity);
    }
}

// DUMMY9 becomes DISPLAY10, as ids count from one. Sorted as text, DISPLAY10 would land ahead of
// DISPLAY2; the order expected here is the numeric one.
TEST_F(X11Displays, TenthOutputSortsAfterTheSecond) {
    ASSERT_EQ(Shell("xrandr --addmode DUMMY9 800x600"), 0);
    ASSERT_EQ(Shell("xrandr --output DUMMY9 --mode 800x600 --pos 0x1080"), 0);
    const auto list = EnumerateDisplays();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "DISPLAY1");
    EXPECT_EQ(list[1].id, "DISPLAY2");
    EXPECT_EQ(list[2].id, "DISPLAY10");
    EXPECT_EQ(list[2].rect, (DisplayRect{0, 1080, 800, 1680}));
}

TEST_F(X11Displays, ModeChangeAndRemovalAreSeen) {
    ASSERT_EQ(Shell("xrandr --output DUMMY0 --mode 1280x720 --output DUMMY1 --pos 1280x0"), 0);
    auto list = EnumerateDisplays();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].rect, (DisplayRect{0, 0, 1280, 720}));
    EXPECT_EQ(list[1].rect, (DisplayRect{1280, 0, 2560, 1024}));
    ASSERT_EQ(Shell("xrandr --output DUMMY1 --off"), 0);
    list = EnumerateDisplays();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "DISPLAY1");
}

TEST_F(X11Displays, ActiveDisplayFollowsThePointer) {
    // Right and bottom edges are exclusive: (1919, 1079) is the last pixel of DISPLAY1, while x =
    // 1920 already belongs to DISPLAY2.
    struct Case {
        int x, y;
        const char* id;
    } cases[] = {{100, 100, "DISPLAY1"},
                 {2000, 500, "DISPLAY2"},
                 {1919, 1079, "DISPLAY1"},
                 {1920, 0, "DISPLAY2"}};
    for (const auto& c : cases) {
        ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(c.x) + " " + std::to_string(c.y)), 0);
        EXPECT_EQ(ActiveDisplayId(), c.id) << c.x << "," << c.y;
    }
}

// The window manager's active window can be gone by the time it is asked
// about (closed meanwhile): that is no reason for the host to end.
TEST_F(X11Displays, VanishedActiveWindowFollowsThePointer) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d);
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    struct Case {
        int x, y;
        const char* id;
    } cases[] = {{100, 100, "DISPLAY1"}, {2000, 500, "DISPLAY2"}};
    for (const auto& c : cases) {
        // A window made and destroyed again: its id names nothing any more.
        const Window gone = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
        XDestroyWindow(d, gone);
        // Xlib takes format 32 data as an array of long, the width of Window, so the address of
        // one id passes as one item.
        XChangeProperty(d, root, active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&gone), 1);
        // Requests wait in this connection's buffer. Without the sync the lookup below could run
        // before the server holds the stale id.
        XSync(d, False);
        ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(c.x) + " " + std::to_string(c.y)), 0);
        EXPECT_EQ(ActiveDisplayId(), c.id);
    }
    // The property sits on the root window and outlives this connection, so later tests would
    // still find the dead id.
    XDeleteProperty(d, root, active);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace marlune

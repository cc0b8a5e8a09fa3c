// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>

#include "platform/x11/x11_wake.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

// The saver is forced on and the pointer put at a known spot first, so both checks after the wake
// have a state they can tell apart.
TEST(X11WakeTest, EndsTheScreenSaverAndLeavesThePointerWhereItWas) {
    MARLUNE_REQUIRE_X();
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d);
    XWarpPointer(d, None, root, 0, 0, 0, 0, 123, 77);
    XForceScreenSaver(d, ScreenSaverActive);
    // XForceScreenSaver only queues a request; XSync waits until the server has handled it, so the
    // wake meets an active saver.
    XSync(d, False);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    ASSERT_TRUE(XScreenSaverQueryInfo(d, root, info));
    EXPECT_EQ(info->state, ScreenSaverOn);

    x11::WakeDisplay();

    ASSERT_TRUE(XScreenSaverQueryInfo(d, root, info));
    EXPECT_EQ(info->state, ScreenSaverOff);
    Window rootReturn, child;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // The call returns False when the pointer is on another screen, where x and y would mean
    // nothing.
    ASSERT_TRUE(XQueryPointer(d, root, &rootReturn, &child, &x, &y, &wx, &wy, &mask));
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 77);
    XFree(info);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace marlune

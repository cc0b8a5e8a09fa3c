// The virtual display on the test X server: a spare output comes on at the
// size asked for, is seen by the display list and captured on its own, is
// resized, and goes away again.

#include <gtest/gtest.h>

#include "displays/display_modes.h"
#include "displays/vdd_settings.h"
#include "displays/virtual_display.h"
#include "platform/ipc/ipc_names.h"
#include "stream/capture/desktop_capture.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/x_server.h"
// Xlib last: its macros clash with names of ours.
#include <X11/Xlib.h>

namespace marlune {
namespace {

using xtest::ListMonitors;
using xtest::Shell;
using Monitors = std::vector<std::string>;

// A white window over one rectangle of the desktop.
class WhiteWindow {
  public:
    WhiteWindow(int x, int y, int w, int h) {
        d_ = XOpenDisplay(nullptr);
        if (!d_)
            return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = WhitePixel(d_, DefaultScreen(d_));
        win_ = XCreateWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(d_, win_);
        XSync(d_, False);
    }
    ~WhiteWindow() {
        if (!d_)
            return;
        XDestroyWindow(d_, win_);
        XCloseDisplay(d_);
    }

  private:
    Display* d_ = nullptr;
    Window win_ = 0;
};

class VirtualDisplayX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        MARLUNE_REQUIRE_X();
        // No driver listens on the control pipe here, and the settings file
        // goes to a folder of the test's own.
        platform::SetIpcRoots(dir_ / "run", "vddtest");
        SetVddSettingsFolderForTesting(dir_ / "VirtualDisplayDriver");
    }
    void TearDown() override {
        SetVddSettingsFolderForTesting("");
        platform::SetIpcRoots("", "");
    }
    std::optional<DisplayInfo> Find(const std::string& id) {
        for (const auto& d : EnumerateDisplays()) {
            if (d.id == id)
                return d;
        }
        return std::nullopt;
    }
    testing_support::TempDir dir_;
    xtest::XLayoutGuard layout_;
    std::string error_;
};

TEST_F(VirtualDisplayX11, CreatedAtTheRightEdgeListedCapturedResizedAndRemoved) {
    ASSERT_TRUE(vdd_driver_present());
    EXPECT_EQ(vdd_find_display(true), "");
    EXPECT_EQ(vdd_find_display(false), "\\\\.\\DISPLAY3");
    ASSERT_TRUE(testing_support::Succeeded(vdd_set_mode(1280, 720, false)));
    EXPECT_EQ(ListMonitors(), (Monitors{"DUMMY0 1920x1080+0+0", "DUMMY1 1280x1024+1920+0",
                                        "DUMMY2 1280x720+3200+0"}));
    EXPECT_EQ(vdd_find_display(true), "\\\\.\\DISPLAY3");

    const auto virt = Find("DISPLAY3");
    ASSERT_TRUE(virt);
    EXPECT_EQ(virt->rect, (DisplayRect{3200, 0, 4480, 720}));
    JsonValue object = JsonMakeObject();
    ListDisplaysJson(object, *virt);
    EXPECT_EQ(JsonGetString(object, "name", ""), "Virtual Display");
    EXPECT_TRUE(JsonGetBool(object, "isVirtual", false));
    EXPECT_EQ(JsonGetInt(object, "pixelWidth", 0), 1280);

    {
        // Its own pixels: white on the virtual display, the grey desktop
        // elsewhere.
        Shell("xsetroot -solid '#505050'");
        WhiteWindow white(3200, 0, 1280, 720);
        auto created = CreateDesktopCapture(*virt);
        ASSERT_TRUE(created) << created.error();
        std::unique_ptr<DesktopCapture> cap = std::move(created).value();
        bool got = false;
        for (int i = 0; i < 40 && !got; ++i)
            got = cap->Acquire(50, false, &error_) == CaptureResult::NewFrame;
        ASSERT_TRUE(got) << error_;
        const Nv12Frame& f = cap->Frame();
        ASSERT_EQ(f.width, 1280);
        ASSERT_EQ(f.height, 720);
        EXPECT_EQ(f.y[0], 235);
        EXPECT_EQ(f.y[360 * f.yStride + 640], 235);
        EXPECT_EQ(f.y[719 * f.yStride + 1279], 235);
    }

    // The same display takes another size, odd requests made even.
    ASSERT_TRUE(testing_support::Succeeded(vdd_set_mode(1001, 701, false)));
    EXPECT_EQ(ListMonitors(), (Monitors{"DUMMY0 1920x1080+0+0", "DUMMY1 1280x1024+1920+0",
                                        "DUMMY2 1000x700+3200+0"}));
    ASSERT_TRUE(testing_support::Succeeded(vdd_remove_display()));
    EXPECT_EQ(ListMonitors(), (Monitors{"DUMMY0 1920x1080+0+0", "DUMMY1 1280x1024+1920+0"}));
    EXPECT_TRUE(testing_support::Succeeded(vdd_remove_display())) << "nothing left to remove";
}

TEST_F(VirtualDisplayX11, TheOnlyDisplayLeftIsNotRemoved) {
    ASSERT_TRUE(testing_support::Succeeded(vdd_set_mode(1280, 720, false)));
    ASSERT_EQ(Shell("xrandr --output DUMMY0 --off --output DUMMY1 --off"), 0);
    // (xrandr moves what is left to the origin.)
    const Monitors left = ListMonitors();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(left[0].rfind("DUMMY2 1280x720+", 0), 0u) << left[0];
    EXPECT_TRUE(testing_support::FailedWith(vdd_remove_display(),
                                            "Cannot remove the only active display."));
    EXPECT_EQ(ListMonitors(), left);
}

TEST_F(VirtualDisplayX11, HiDpiDoublesAndClamps) {
    ASSERT_TRUE(testing_support::Succeeded(vdd_set_mode(1920, 1080, true)));
    EXPECT_EQ(ListMonitors(), (Monitors{"DUMMY0 1920x1080+0+0", "DUMMY1 1280x1024+1920+0",
                                        "DUMMY2 3840x2160+3200+0"}));
}

}  // namespace
}  // namespace marlune

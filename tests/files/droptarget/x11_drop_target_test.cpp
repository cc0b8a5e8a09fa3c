// The drop target and the paste on the test X server.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/droptarget/drop_target.h"
#include "tests/files/droptarget/test_window.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

using namespace std::chrono_literals;

// The test server's first monitor.
constexpr DisplayRect kScreen{0, 0, 1920, 1080};

double Fraction(int pixel, int extent) {
    return static_cast<double>(pixel) / (extent - 1);
}

class X11DropTargetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MARLUNE_REQUIRE_X();
        other_ = fork();
        if (other_ == 0) {
            execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(50000);  // until the child runs sleep
    }
    void TearDown() override {
        if (other_ > 0) {
            kill(other_, SIGKILL);
            waitpid(other_, nullptr, 0);
        }
    }
    pid_t other_ = 0;
    xtest::XLayoutGuard layout_;
};

TEST_F(X11DropTargetTest, DesktopWindowTakesADesktopDrop) {
    xtest::WindowLook look;
    look.x = 200, look.y = 150, look.width = 300, look.height = 200;
    look.desktopType = true;
    look.pid = other_;
    auto window = xtest::TestWindow::Open(look);
    ASSERT_TRUE(window);
    const DropTarget t = FindDropTarget(Fraction(350, 1920), Fraction(250, 1080), kScreen);
    EXPECT_EQ(t.kind, "desktop");
    EXPECT_EQ(t.label, "Desktop");
}

TEST_F(X11DropTargetTest, PlainWindowGetsAPasteAtThePoint) {
    xtest::WindowLook look;
    look.x = 600, look.y = 300, look.width = 400, look.height = 300;
    look.pid = other_;
    look.resName = "editor";
    look.resClass = "Editor";
    look.title = "notes.txt - Editor";
    auto window = xtest::TestWindow::Open(look);
    ASSERT_TRUE(window);
    const double x = Fraction(800, 1920), y = Fraction(450, 1080);
    const DropTarget t = FindDropTarget(x, y, kScreen);
    EXPECT_EQ(t.kind, "app");
    EXPECT_EQ(t.label, "Sleep");  // the program behind the window
    EXPECT_EQ(t.path, "");

    ASSERT_TRUE(PasteAtPoint(x, y, kScreen));
    ASSERT_TRUE(window->Wait(1, 1, 5s));
    EXPECT_EQ(window->clicks()[0].x, 800);
    EXPECT_EQ(window->clicks()[0].y, 450);
    const auto keys = window->keys();
    const auto v = std::find_if(keys.begin(), keys.end(),
                                [](const xtest::TestWindow::Key& k) { return k.sym == XK_v; });
    ASSERT_NE(v, keys.end()) << "no V key arrived";
    EXPECT_TRUE(v->state & ControlMask) << "V came without Control";
}

TEST_F(X11DropTargetTest, BareRootIsTheDesktopAndOurOwnWindowsAreNot) {
    // Somewhere on the second monitor with no window: the root.
    EXPECT_EQ(FindDropTarget(0.9, 0.9, {1920, 0, 3200, 1024}).kind, "desktop");
    xtest::WindowLook look;
    look.x = 100, look.y = 600, look.width = 200, look.height = 200;
    look.pid = getpid();
    look.title = "a host window";
    auto window = xtest::TestWindow::Open(look);
    ASSERT_TRUE(window);
    EXPECT_EQ(FindDropTarget(Fraction(200, 1920), Fraction(700, 1080), kScreen).kind, "downloads");
}

}  // namespace
}  // namespace marlune

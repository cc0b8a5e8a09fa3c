// Input blocking on the test X server. The server has no physical devices,
// so a second master device stands in for the local user: its XTest slaves
// are the local keyboard and mouse, and a window focused for it logs what
// arrives.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/input/xtest_input_backend.h"
#include "stream/capture/desktop_capture.h"
#include "stream/displays/display_info.h"
#include "stream/input/input_injector.h"
#include "stream/input/session_guard.h"
#include "tests/testing/x_server.h"
// Xlib's macros (None, Bool, Status, ...) come after every other header.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>
#include "tests/testing/x_event_log.h"

namespace marlune {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMasterName = "marlune-local";
constexpr int kKeyA = 38;      // <AC01> in both keycode sets
constexpr int kKeyShift = 50;  // <LFSH>

int DeviceId(Display* d, const std::string& name) {
    int n = 0, id = 0;
    XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
    for (int i = 0; i < n; ++i) {
        if (name == info[i].name) {
            id = info[i].deviceid;
        }
    }
    XIFreeDeviceInfo(info);
    return id;
}

// The helper that blocks, as a child process; killed with SIGKILL.
class Blocker {
  public:
    explicit Blocker(const char* what) {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(MARLUNE_BLOCK_HELPER, MARLUNE_BLOCK_HELPER, what, nullptr);
            _exit(127);
        }
        close(out[1]);
        char buf[16] = {};
        size_t got = 0;
        while (got < sizeof buf - 1) {
            const ssize_t n = read(out[0], buf + got, 1);
            if (n <= 0 || buf[got] == '\n') {
                break;
            }
            got += static_cast<size_t>(n);
        }
        close(out[0]);
        answer_ = std::string(buf, got);
    }
    ~Blocker() { Kill(); }
    const std::string& answer() const { return answer_; }
    void Kill(int signal = SIGKILL) {
        if (pid_ > 0) {
            kill(pid_, signal);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    std::string answer_;
};

class X11Block : public ::testing::Test {
  protected:
    void SetUp() override {
        MARLUNE_REQUIRE_X();
        local_ = XOpenDisplay(nullptr);
        ASSERT_NE(local_, nullptr);
        XIAddMasterInfo add{XIAddMaster, const_cast<char*>(kMasterName), True, True};
        XIChangeHierarchy(local_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        XSync(local_, False);
        pointer_ = DeviceId(local_, std::string(kMasterName) + " pointer");
        keyboard_ = DeviceId(local_, std::string(kMasterName) + " keyboard");
        ASSERT_NE(pointer_, 0);
        ASSERT_NE(keyboard_, 0);
        // This connection's XTest input now comes from the stand-in devices.
        XISetClientPointer(local_, None, pointer_);
        log_ = xtest::XEventLog::Open(100, 100, 400, 300);
        ASSERT_NE(log_, nullptr);
        XISetFocus(local_, keyboard_, log_->window(), CurrentTime);
        XSync(local_, False);
    }
    void TearDown() override {
        log_.reset();
        if (local_) {
            if (pointer_) {
                XIRemoveMasterInfo remove{XIRemoveMaster, pointer_, XIFloating, 0, 0};
                XIChangeHierarchy(local_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
            }
            XCloseDisplay(local_);
        }
    }
    void LocalKey(int keycode, bool press) {
        XTestFakeKeyEvent(local_, keycode, press, CurrentTime);
        XSync(local_, False);
    }
    void LocalMove(int x, int y) {
        XTestFakeMotionEvent(local_, -1, x, y, CurrentTime);
        XSync(local_, False);
    }
    void LocalPointer(double* x, double* y) {
        Window root, child;
        double wx, wy;
        XIButtonState buttons{};
        XIModifierState mods{};
        XIGroupState group{};
        XIQueryPointer(local_, pointer_, DefaultRootWindow(local_), &root, &child, x, y, &wx, &wy,
                       &buttons, &mods, &group);
        free(buttons.mask);
    }
    bool LocalKeyDown(int keycode) {
        char keys[32];
        XQueryKeymap(local_, keys);  // the client pointer's keyboard: the stand-in
        return keys[keycode / 8] & (1 << (keycode % 8));
    }
    std::unique_ptr<InputInjector> Injector() {
        return std::make_unique<InputInjector>(DisplayRect{0, 0, 1920, 1080}, 1ms, 1ms,
                                               std::make_unique<platform::XTestInputBackend>());
    }

    Display* local_ = nullptr;
    int pointer_ = 0;
    int keyboard_ = 0;
    std::unique_ptr<xtest::XEventLog> log_;
};

TEST_F(X11Block, LocalInputIsBlockedOursPassesAndAKilledHostLetsGo) {
    LocalKey(kKeyA, true);
    LocalKey(kKeyA, false);
    ASSERT_EQ(log_->WaitText(1, 5s), "a")
        << "the stand-in keyboard does not reach the window " << log_->Keysyms().size();
    log_->Clear();

    Blocker blocker("block");
    ASSERT_EQ(blocker.answer(), "1 0");

    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    LocalPointer(&x0, &y0);
    LocalMove(int(x0) + 37, int(y0) + 21);
    LocalKey(kKeyA, true);
    LocalKey(kKeyA, false);
    auto injector = Injector();
    injector->OnJsonMessage(R"({"type":"key","action":"down","code":"KeyB"})");
    injector->OnJsonMessage(R"({"type":"key","action":"up","code":"KeyB"})");
    EXPECT_EQ(log_->WaitText(1, 5s), "b");  // the local "a" went nowhere
    LocalPointer(&x1, &y1);
    EXPECT_EQ(x1, x0);
    EXPECT_EQ(y1, y0);

    blocker.Kill();
    log_->Clear();
    // The server dropped the grab with the killed host's connection.
    std::string text;
    for (int i = 0; i < 50 && text.empty(); ++i) {
        LocalKey(kKeyA, true);
        LocalKey(kKeyA, false);
        text = log_->WaitText(1, 100ms);
    }
    EXPECT_EQ(text.substr(0, 1), "a");
    LocalMove(int(x0) + 37, int(y0) + 21);
    LocalPointer(&x1, &y1);
    EXPECT_EQ(x1, x0 + 37);
}

TEST_F(X11Block, AKeyHeldWhenBlockingStartsIsStillReleased) {
    LocalKey(kKeyShift, true);
    ASSERT_TRUE(LocalKeyDown(kKeyShift));
    Blocker blocker("block");
    ASSERT_EQ(blocker.answer(), "1 0");
    LocalKey(kKeyShift, false);
    bool down = true;
    for (int i = 0; i < 100 && down; ++i) {
        std::this_thread::sleep_for(20ms);
        down = LocalKeyDown(kKeyShift);
    }
    EXPECT_FALSE(down) << "the stand-in keyboard's Shift stayed down";
}

bool HasDpms(Display* d) {
    int event = 0, error = 0;
    return DPMSQueryExtension(d, &event, &error) && DPMSCapable(d);
}

CARD16 DpmsLevel(Display* d) {
    CARD16 level = 0;
    BOOL enabled = False;
    DPMSInfo(d, &level, &enabled);
    return level;
}

// Where the server has DPMS: the monitors are off while privacy is on, and
// the captured picture is still the desktop.
TEST_F(X11Block, PrivacyHoldsTheMonitorsOffWhileCaptureSeesTheDesktop) {
    if (!HasDpms(local_)) {
        GTEST_SKIP() << "this X server has no DPMS";
    }
    xtest::XLayoutGuard layout;
    ASSERT_EQ(xtest::Shell("xsetroot -solid '#ffffff'"), 0);
    log_.reset();  // nothing in front of the desktop
    DisplayInfo first;
    for (const DisplayInfo& d : EnumerateDisplays()) {
        if (d.id == "DISPLAY1") {
            first = d;
        }
    }
    std::string error;
    auto created = CreateDesktopCapture(first);
    ASSERT_TRUE(created) << created.error();
    std::unique_ptr<DesktopCapture> capture = std::move(created).value();

    Blocker privacy("privacy");
    ASSERT_EQ(privacy.answer(), "0 1");
    EXPECT_EQ(DpmsLevel(local_), DPMSModeOff);
    bool frame = false;
    for (int i = 0; i < 40 && !frame; ++i) {
        frame = capture->Acquire(50, false, &error) == CaptureResult::NewFrame;
    }
    ASSERT_TRUE(frame) << error;
    const Nv12Frame& f = capture->Frame();
    EXPECT_EQ(f.y[(f.height / 2) * f.yStride + f.width / 2], 235);  // white, not black
    privacy.Kill(SIGTERM);
    EXPECT_EQ(DpmsLevel(local_), DPMSModeOn);
}

// The test server has no DPMS: the privacy screen is refused, and blocking
// asked for with it still works.
TEST_F(X11Block, PrivacyIsRefusedWithoutDpms) {
    if (HasDpms(local_)) {
        GTEST_SKIP() << "this X server has DPMS";
    }
    EXPECT_FALSE(PrivacyScreenSupported());
    Blocker privacy("privacy");
    EXPECT_EQ(privacy.answer(), "0 0");
}

}  // namespace
}  // namespace marlune

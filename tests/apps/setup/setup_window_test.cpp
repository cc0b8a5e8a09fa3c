// The setup window on an X server of the test's own, driven by xdotool as
// a user would: its pages, the elevation outcomes and screenshots at 96 and
// 192 dpi (written to the build folder, to be looked at).

#include "apps/setup/setup_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "apps/setup/setup_context.h"
#include "apps/setup/setup_window_layout.h"
#include "apps/ui/render_kit.h"
#include "platform/servicemanager/elevation.h"
#include "tests/apps/setup/install_root.h"
#include "tests/testing/private_x_server.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::InstallRoot;
using testing_support::PrivateXServer;
using testing_support::RunCommand;

// An elevator whose child "exits" with the code the test gives, when the
// test lets it.
class HeldElevator final : public platform::Elevator {
  public:
    bool RunElevatedAndWait(const std::string&, const std::vector<std::string>& args, uint32_t,
                            uint32_t* exitCode) override {
        std::unique_lock<std::mutex> lock(mutex_);
        args_ = args;
        asked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return code_.has_value(); });
        *exitCode = *code_;
        return true;
    }
    void Answer(uint32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        code_ = code;
        changed_.notify_all();
    }
    std::vector<std::string> args() {
        std::lock_guard<std::mutex> lock(mutex_);
        return args_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    std::optional<uint32_t> code_;
    std::vector<std::string> args_;
};

class SetupWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* why = PrivateXServer::WhyUnavailable()) {
            GTEST_SKIP() << why;
        }
        display_ = server_.Start();
        ASSERT_FALSE(display_.empty());
        saved_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        setenv("DISPLAY", display_.c_str(), 1);
        platform::SetElevator(elevator_);
        CurrentSetupContext().versionText = "1.2.3";
        run_.dialogs = SetupDialogs{};  // no real dialog in a test; each test may give its own
    }
    void TearDown() override {
        if (window_.joinable()) {
            elevator_->Answer(1);  // a work still waiting ends, so the window can close
            WaitFor([this] { return state_.page != 1; });
            PressEscape();
            window_.join();
        }
        platform::SetElevator(nullptr);
        if (!saved_.empty())
            setenv("DISPLAY", saved_.c_str(), 1);
    }

    std::string Xdo(const std::string& args) {
        return RunCommand("DISPLAY=" + display_ + " xdotool " + args + " 2>&1");
    }

    void Open(int dpi, bool uninstall = false) {
        RunCommand("echo 'Xft.dpi: " + std::to_string(dpi) + "' | DISPLAY=" + display_ +
                   " xrdb -merge");
        run_.options.uninstall = uninstall;
        run_.options.language = "en";
        run_.elevated = false;
        if (!run_.dialogs.pickFolder) {
            run_.dialogs.pickFolder = [] { return std::optional<std::string>(); };
        }
        if (!run_.dialogs.warn) {
            run_.dialogs.warn = [](const std::string&) {};
        }
        run_.observe = [this](const SetupWindowState& state, unsigned long window) {
            std::lock_guard<std::mutex> lock(mutex_);
            state_ = state;
            id_ = window;
            changed_.notify_all();
        };
        window_ = std::thread([this] { exit_ = RunSetupWindow(run_); });
        ASSERT_TRUE(WaitFor([this] { return id_ != 0; }));
        // Where the window is on the screen.
        const std::string geometry = Xdo("getwindowgeometry --shell " + std::to_string(id_));
        x_ = std::atoi(geometry.substr(geometry.find("X=") + 2).c_str());
        y_ = std::atoi(geometry.substr(geometry.find("Y=") + 2).c_str());
        width_ = std::atoi(geometry.substr(geometry.find("WIDTH=") + 6).c_str());
        height_ = std::atoi(geometry.substr(geometry.find("HEIGHT=") + 7).c_str());
    }

    bool WaitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), done);
    }
    int Page() {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_.page;
    }
    SetupWindowState State() {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }

    // Clicks the middle of a control, as laid out for this window.
    void Click(int control) {
        const SetupPage page = static_cast<SetupPage>(Page());
        for (const SetupControl& c :
             LayoutSetupControls(width_, height_, run_.options.uninstall, page)) {
            if (c.id == control) {
                Xdo("mousemove " + std::to_string(x_ + c.rect.x + c.rect.width / 2) + " " +
                    std::to_string(y_ + c.rect.y + c.rect.height / 2) + " click 1");
            }
        }
    }
    void PressEscape() {
        Xdo("mousemove " + std::to_string(x_ + width_ / 2) + " " + std::to_string(y_ + 8) +
            " key Escape");
    }
    // A screenshot in the build folder; its size.
    std::string Screenshot(const std::string& name) {
        // Let the last paint reach the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string dir = std::string(MARLUNE_BINARY_DIR) + "/tests/apps/setup/screenshots";
        fs::create_directories(dir);
        const std::string file = dir + "/" + name + ".png";
        RunCommand("DISPLAY=" + display_ + " import -window " + std::to_string(id_) + " '" + file +
                   "'");
        return RunCommand("identify -format '%wx%h' '" + file + "'");
    }

    InstallRoot root_;
    PrivateXServer server_;
    std::string display_, saved_;
    std::shared_ptr<HeldElevator> elevator_ = std::make_shared<HeldElevator>();
    SetupWindowRun run_;
    std::thread window_;
    int exit_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    SetupWindowState state_;
    unsigned long id_ = 0;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

TEST_F(SetupWindowTest, InstallGoesThroughItsPages) {
    for (int dpi : {96, 192}) {
        SCOPED_TRACE(dpi);
        Open(dpi);
        const std::string size =
            std::to_string(480 * dpi / 96) + "x" + std::to_string(330 * dpi / 96);
        EXPECT_EQ(width_, 480 * dpi / 96);
        const std::string suffix = "-" + std::to_string(dpi);
        EXPECT_EQ(Screenshot("page0-options" + suffix), size);
        Click(kSetupDesktopShortcut);
        ASSERT_TRUE(WaitFor([this] { return state_.desktopShortcut; }));
        Click(kSetupMain);
        ASSERT_TRUE(WaitFor([this] { return state_.page == 1; }));
        // The work cannot be left: Escape, the close and the main button do nothing.
        PressEscape();
        Click(kSetupClose);
        Click(kSetupMain);
        EXPECT_EQ(Screenshot("page1-working" + suffix), size);
        EXPECT_EQ(Page(), 1);
        EXPECT_TRUE(window_.joinable());
        elevator_->Answer(0);
        ASSERT_TRUE(WaitFor([this] { return state_.page == 2; }));
        EXPECT_EQ(Screenshot("page2-done" + suffix), size);
        const std::vector<std::string> args = elevator_->args();
        ASSERT_GE(args.size(), 7u);
        EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
                  (std::vector<std::string>{"--run-install", root_ / "opt/Marlune", "1", "1"}));
        Click(kSetupMain);  // "Open Marlune": nothing installed to open here, then closes
        window_.join();
        EXPECT_EQ(exit_, 0);
        elevator_ = std::make_shared<HeldElevator>();
        platform::SetElevator(elevator_);
        id_ = 0;
    }
}

TEST_F(SetupWindowTest, DeclinedElevationKeepsTheChoicesAndAFailedChildShowsItsCode) {
    Open(96);
    Click(kSetupRemoteUnlock);
    ASSERT_TRUE(WaitFor([this] { return !state_.remoteUnlock; }));
    Click(kSetupMain);
    ASSERT_TRUE(WaitFor([this] { return state_.page == 1; }));
    elevator_->Answer(126);  // pkexec: the user dismissed the dialog
    ASSERT_TRUE(WaitFor([this] { return state_.page == 0; }));
    EXPECT_FALSE(State().remoteUnlock);

    elevator_ = std::make_shared<HeldElevator>();
    platform::SetElevator(elevator_);
    Click(kSetupMain);
    ASSERT_TRUE(WaitFor([this] { return state_.page == 1; }));
    EXPECT_EQ(elevator_->args().at(elevator_->args().size() - 2), "0");
    elevator_->Answer(3);
    ASSERT_TRUE(WaitFor([this] { return state_.page == 3; }));
    EXPECT_EQ(State().errorText, "Setup operation failed (code 3).");
    EXPECT_EQ(Screenshot("page3-failed-96"), "480x330");
    PressEscape();
    window_.join();
}

TEST_F(SetupWindowTest, FolderPickerAndLanguageMenu) {
    fs::create_directories(root_ / "busy/Marlune");
    testing_support::WriteFile(root_ / "busy/Marlune/photo.jpg", "x");
    std::vector<std::string> picks{root_ / "srv", root_ / "busy", root_ / "other/marlune"};
    std::vector<std::string> warnings;
    size_t next = 0;
    run_.dialogs.pickFolder = [&] { return std::optional<std::string>(picks.at(next++)); };
    run_.dialogs.warn = [&](const std::string& m) { warnings.push_back(m); };
    Open(96);
    Click(kSetupChangeFolder);
    ASSERT_TRUE(WaitFor([&] { return state_.installFolder == root_ / "srv/Marlune"; }));
    Click(kSetupChangeFolder);  // refused: the folder stays, the user is told why
    Click(kSetupChangeFolder);  // "marlune" in any case is kept as it is
    ASSERT_TRUE(WaitFor([&] { return state_.installFolder == root_ / "other/marlune"; }));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(
        warnings[0],
        "Selected folder is not empty. Choose an empty folder or the existing Marlune folder.");

    Click(kSetupLanguage);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Xdo("key Down Down Return");  // the second entry after "system" is left out
    ASSERT_TRUE(WaitFor([this] { return state_.language == "zh-Hans"; }));
    EXPECT_EQ(Screenshot("page0-zh-Hans-96"), "480x330");
}

TEST_F(SetupWindowTest, UninstallWindow) {
    Open(96, true);
    EXPECT_EQ(Screenshot("uninstall-page0-96"), "480x330");
    Click(kSetupMain);
    ASSERT_TRUE(WaitFor([this] { return state_.page == 1; }));
    EXPECT_EQ(elevator_->args().back(), "--run-uninstall");
    elevator_->Answer(0);
    ASSERT_TRUE(WaitFor([this] { return state_.page == 2; }));
    EXPECT_EQ(Screenshot("uninstall-page2-96"), "480x330");
    Click(kSetupMain);
    window_.join();
}

}  // namespace
}  // namespace marlune

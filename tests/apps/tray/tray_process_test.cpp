// The tray as its user meets it: "marlune --tray" on the test X server with
// a private session bus, where a Python fake plays the desktop's status
// notifier watcher and notification daemon, or where only a real tray
// manager (stalonetray) docks icons.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/apps/host_fixture.h"
#include "tests/testing/private_bus.h"

namespace marlune::testing_support {
namespace {

// The panel the tray opened, once it shows; it is closed again with its
// close button, as its user would.
bool PanelOpened() {
    auto find = [] {
        ScriptProcess search(
            {"xdotool", "search", "--onlyvisible", "--classname", "Marlune.NativePanel"});
        return search.ReadLine(2000);
    };
    std::string window;
    for (int i = 0; i < 100 && (window = find()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (window.empty())
        return false;
    // With the tray running, closing asks whether to leave Marlune in the
    // notification area; Enter takes the default, which closes the panel.
    for (int i = 0; i < 20 && find() == window; ++i) {
        ScriptProcess({"xdotool", "mousemove", "--window", window, "494", "24", "click", "1"})
            .WaitExit(5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ScriptProcess questions(
            {"xdotool", "search", "--onlyvisible", "--classname", "Marlune.Dialog"});
        std::string question, line;
        while (!(line = questions.ReadLine(2000)).empty())
            question = line;
        if (!question.empty()) {
            ScriptProcess({"xdotool", "windowfocus", "--sync", question}).WaitExit(5000);
            ScriptProcess({"xdotool", "key", "Return"}).WaitExit(5000);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}

// The processes started with this state folder in their environment: the
// panels a tray opened outlive it, and one left on the shared test display
// would stand in the way of every later panel test.
std::vector<pid_t> ProcessesOfState(const std::string& state) {
    const std::string marker = "MARLUNE_STATE_DIR=" + state;
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(environ)),
                               std::istreambuf_iterator<char>());
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find('\0', at), text.size());
            if (text.compare(at, end - at, marker) == 0) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

void EndProcessesOfState(const std::string& state) {
    for (int signal : {SIGTERM, SIGKILL}) {
        std::vector<pid_t> left = ProcessesOfState(state);
        for (pid_t pid : left)
            kill(pid, signal);
        for (int i = 0; i < 50 && !(left = ProcessesOfState(state)).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (left.empty())
            return;
    }
}

class TrayProcessTest : public HostFixture {
  protected:
    void TearDown() override {
        EndProcessesOfState(State());
        HostFixture::TearDown();
    }

    void SetUp() override {
        HostFixture::SetUp();
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no test X server";
        ASSERT_FALSE(bus_.Address().empty()) << "no dbus-daemon";
    }

    std::unique_ptr<ScriptProcess> StartDesktop(bool watcher) {
        std::vector<std::string> argv = {"/usr/bin/python3", MARLUNE_FAKE_DESKTOP};
        if (!watcher)
            argv.push_back("--no-watcher");
        auto p = std::make_unique<ScriptProcess>(argv, BusEnv());
        EXPECT_EQ(p->ReadValue("ready"), "1");
        return p;
    }

    std::unique_ptr<ScriptProcess> StartTray() {
        std::vector<std::string> env = BusEnv();
        env.push_back("MARLUNE_STATE_DIR=" + State());
        env.push_back("MARLUNE_RUNTIME_DIR=" + Runtime());
        env.push_back("MARLUNE_API_PORT=0");
        return std::make_unique<ScriptProcess>(std::vector<std::string>{MARLUNE_EXE, "--tray"}, env,
                                               true);
    }

    std::vector<std::string> BusEnv() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + bus_.Address()};
    }

    PrivateBus bus_;
};

TEST_F(TrayProcessTest, ItsItemRegistersWithTheMenuInOrder) {
    auto desktop = StartDesktop(true);
    auto tray = StartTray();
    const std::string name = desktop->ReadValue("registered", 20000);
    ASSERT_EQ(name.rfind("org.kde.StatusNotifierItem-", 0), 0u) << name;
    desktop->Send("layout " + name);
    EXPECT_EQ(desktop->ReadValue("menu"), "1:Open Marlune|3:Check for Updates…|10002:-|2:Quit");
    desktop->Send("tooltip " + name);
    EXPECT_EQ(desktop->ReadValue("tooltip"), "Marlune");
    EXPECT_EQ(desktop->ReadValue("pixmap"), "64x64");

    desktop->Send("activate " + name);
    EXPECT_TRUE(PanelOpened()) << "a click opens the panel";

    desktop->Send("event " + name + " 2");
    const int status = tray->WaitExit(20000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "Quit ends the tray with 0";
}

// Asked to end by the system, the tray ends as Quit ends it: its host
// stops and withdraws the API block it published, and the exit code is 0.
TEST_F(TrayProcessTest, ATerminationSignalEndsItAsQuitDoes) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        auto desktop = StartDesktop(true);
        auto tray = StartTray();
        ASSERT_FALSE(desktop->ReadValue("registered", 20000).empty());
        bool published = false;
        for (int i = 0; i < 200 && !(published = !ApiToken().empty()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(published) << "the tray's host did not start";
        ASSERT_EQ(kill(tray->pid(), signal), 0);
        const int status = tray->WaitExit(20000);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(ApiToken().empty()) << "the host's API block is left behind";
    }
}

TEST_F(TrayProcessTest, WithoutAWatcherItDocksIntoTheTrayManager) {
    auto desktop = StartDesktop(false);
    ScriptProcess manager({"stalonetray", "--geometry", "1x1+0+0", "--icon-size", "24",
                           "--grow-gravity", "NW", "--no-shrink"},
                          {}, true);
    auto find = [](const std::string& what) {
        std::string out;
        for (int i = 0; i < 100 && out.empty(); ++i) {
            ScriptProcess search({"xdotool", "search", "--classname", what});
            out = search.ReadLine(2000);
            if (out.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return out;
    };
    ASSERT_FALSE(find("stalonetray").empty()) << "the tray manager did not start";
    auto tray = StartTray();
    const std::string icon = find("marlune-tray");
    ASSERT_FALSE(icon.empty());
    // Docked: the manager has taken the icon in (it is no child of the root).
    bool docked = false;
    for (int i = 0; i < 50 && !docked; ++i) {
        ScriptProcess tree({"xwininfo", "-children", "-id", icon});
        const std::string parent = tree.WaitForLine("  Parent window id:", 2000);
        docked = !parent.empty() && parent.find("(the root window)") == std::string::npos;
        if (!docked)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(docked);
    ScriptProcess click({"xdotool", "mousemove", "--window", icon, "5", "5", "click", "1"});
    click.WaitExit(5000);
    EXPECT_TRUE(PanelOpened()) << "a click opens the panel";
}

}  // namespace
}  // namespace marlune::testing_support

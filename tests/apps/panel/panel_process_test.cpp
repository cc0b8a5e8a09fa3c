// The panel as the PC's user meets it: "marlune --panel" on the test X
// server, against a fake host that records what it is asked (through the
// port override) and against a real "marlune --host".

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/sessions/api_block.h"
#include "platform/registry/registry_store.h"
#include "tests/apps/host_fixture.h"

namespace marlune::testing_support {
namespace {

// A command's whole output (a last line without a line feed too).
std::string RunTool(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& a : argv)
        command += "'" + a + "' ";
    std::string out;
    if (FILE* p = popen((command + "2>/dev/null").c_str(), "r")) {
        char buffer[512];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

class PanelProcessTest : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no test X server";
    }

    std::unique_ptr<ScriptProcess> StartFakeHost() {
        auto host = std::make_unique<ScriptProcess>(
            std::vector<std::string>{"/usr/bin/python3", MARLUNE_FAKE_HOST});
        port_ = host->ReadValue("port");
        EXPECT_FALSE(port_.empty());
        return host;
    }

    std::unique_ptr<ScriptProcess> StartPanel(const std::string& flag = {}, bool override = true) {
        std::vector<std::string> argv = {MARLUNE_EXE, "--panel"};
        if (!flag.empty())
            argv.push_back(flag);
        std::vector<std::string> env = {"MARLUNE_STATE_DIR=" + State(),
                                        "MARLUNE_RUNTIME_DIR=" + Runtime()};
        if (override)
            env.push_back("MARLUNE_PANEL_PORT=" + port_);
        return std::make_unique<ScriptProcess>(argv, env, true);
    }

    // The panel's window, once it is mapped.
    static std::string PanelWindow() {
        for (int i = 0; i < 100; ++i) {
            std::string out = RunTool(
                {"xdotool", "search", "--onlyvisible", "--classname", "Marlune.NativePanel"});
            if (!out.empty())
                return out.substr(0, out.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }

    // The first visible window of the class, once there is one.
    static std::string VisibleWindow(const char* cls) {
        std::string out;
        for (int i = 0; i < 50 && out.empty(); ++i) {
            out = RunTool({"xdotool", "search", "--onlyvisible", "--classname", cls});
            if (out.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return out.substr(0, out.find('\n'));
    }

    // A panel on the fake host, found through the block it publishes (the
    // access-password dialog wants a host that answers and no port
    // override), once its first status has come back.
    std::pair<std::unique_ptr<ScriptProcess>, std::string> StartPublishedPanel(
        ScriptProcess& host) {
        EXPECT_TRUE(PublishHostApiInfo(static_cast<uint16_t>(std::stoi(port_)), std::nullopt).ok);
        auto panel = StartPanel({}, false);
        const std::string window = PanelWindow();
        EXPECT_FALSE(host.WaitForLine("request=GET /api/status", 10000).empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        return {std::move(panel), window};
    }

    // Ctrl+Shift+F12 on the focused panel opens the dialog; keys then go to
    // the dialog through the keyboard, as its user types them.
    static std::string OpenPasswordDialog(const std::string& panel) {
        RunTool({"xdotool", "windowfocus", "--sync", panel});
        RunTool({"xdotool", "key", "ctrl+shift+F12"});
        const std::string dialog = VisibleWindow("Marlune.PasswordDialog");
        if (!dialog.empty())
            RunTool({"xdotool", "windowfocus", "--sync", dialog});
        return dialog;
    }

    // Typed in a UTF-8 locale, which xdotool needs to read characters
    // beyond ASCII.
    static void Type(const std::string& text) {
        RunTool({"env", "LC_ALL=C.UTF-8", "xdotool", "type", "--delay", "5", text});
    }
    static void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> argv = {"xdotool", "key", "--delay", "5"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        RunTool(argv);
    }

    static void Click(const std::string& window, int x, int y) {
        RunTool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                 "click", "1"});
    }

    std::string port_;
};

TEST_F(PanelProcessTest, AsksTheHostWhatTheUserDoes) {
    auto host = StartFakeHost();
    auto panel = StartPanel();
    EXPECT_EQ(host->ReadValue("request", 10000), "GET /api/status");
    const std::string window = PanelWindow();
    ASSERT_FALSE(window.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    RunTool({"xdotool", "key", "--window", window, "F5"});
    EXPECT_FALSE(host->WaitForLine("request=GET /api/status", 3000).empty()) << "F5 refreshes";

    // The new PIN button, at 96 dpi: (W - 70, 248) with W = 520.
    Click(window, 467, 263);
    EXPECT_FALSE(
        host->WaitForLine("request=POST /api/direct {\"rotateToken\":true}", 5000).empty());

    // The ID: its digits, without the blanks it is shown with.
    Click(window, 260, 175);
    std::string copied;
    for (int i = 0; i < 30 && copied != "123456789"; ++i) {
        copied = RunTool({"xclip", "-o", "-selection", "clipboard"});
        while (!copied.empty() && copied.back() == '\n')
            copied.pop_back();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(copied, "123456789");

    // A second start with "--install-update" hands the install to this panel.
    auto second = StartPanel("--install-update");
    const int status = second->WaitExit(10000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(host->WaitForLine("request=POST /api/update/install "
                                   "{\"manual\":true,\"relaunchPanel\":true,\"panelPid\":",
                                   5000)
                     .empty());
}

// The tip of the item under the pointer, as the window's name, once one
// shows; empty when none does within the wait.
std::string TooltipText(int waitMs) {
    for (int waited = 0;; waited += 100) {
        std::string out = RunTool({"xdotool", "search", "--onlyvisible", "--classname",
                                   "Marlune.Tooltip", "getwindowname", "%@"});
        if (!out.empty() || waited >= waitMs) {
            while (!out.empty() && out.back() == '\n')
                out.pop_back();
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Hovering an item with a tip shows its text; leaving the item, leaving
// the window or pressing the button takes it away.
TEST_F(PanelProcessTest, TooltipsOfTheItems) {
    auto host = StartFakeHost();
    auto panel = StartPanel();
    const std::string window = PanelWindow();
    ASSERT_FALSE(window.empty());
    EXPECT_FALSE(host->WaitForLine("request=GET /api/status", 10000).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const std::string geometry = RunTool({"xdotool", "getwindowgeometry", window});
    const size_t x = geometry.find('x', geometry.find("Geometry: "));
    ASSERT_NE(x, std::string::npos) << geometry;
    const int height = std::atoi(geometry.c_str() + x + 1);
    auto hover = [&](int px, int py) {
        RunTool(
            {"xdotool", "mousemove", "--window", window, std::to_string(px), std::to_string(py)});
    };
    // At 96 dpi with W = 520: the items' centres.
    struct Case {
        const char* what;
        int x, y;
        std::string tip;
    } cases[] = {
        {"more options", 418, 24, "More options"},
        {"the ID", 260, 175, "Copy ID"},
        {"the new PIN", 467, 263, "Generate a new PIN"},
        {"the update button, its state", 40, height - 23, "Check for Updates\xE2\x80\xA6"},
    };
    auto gone = [] {
        for (int i = 0; i < 30; ++i) {
            if (TooltipText(0).empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    for (const Case& c : cases) {
        hover(260, 120);  // the heading has no tip
        EXPECT_TRUE(gone()) << c.what;
        hover(c.x, c.y);
        EXPECT_EQ(TooltipText(3000), c.tip) << c.what;
    }
    hover(260, 120);
    EXPECT_TRUE(gone()) << "leaving the item";
    hover(418, 24);
    ASSERT_EQ(TooltipText(3000), "More options");
    hover(700, 24);  // right of the window
    EXPECT_TRUE(gone()) << "leaving the window";
    hover(260, 175);
    ASSERT_EQ(TooltipText(3000), "Copy ID");
    RunTool({"xdotool", "click", "1"});
    EXPECT_TRUE(gone()) << "a press";
}

// Asked to end by the system, the panel closes as its close button closes
// it when no tray runs, and exits with 0.
TEST_F(PanelProcessTest, ATerminationSignalClosesIt) {
    auto host = StartFakeHost();
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        auto panel = StartPanel();
        ASSERT_FALSE(PanelWindow().empty());
        ASSERT_EQ(kill(panel->pid(), signal), 0);
        const int status = panel->WaitExit(10000);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        for (int i = 0;
             i < 50 &&
             !RunTool({"xdotool", "search", "--classname", "Marlune.NativePanel"}).empty();
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST_F(PanelProcessTest, ShowsTheRealHostsStatus) {
    auto host = StartHost();
    const int port = ApiPort(*host);
    ASSERT_GT(port, 0);
    // The host's own token comes from the block it publishes, as for the
    // user's panel.
    auto panel = StartPanel({}, false);
    const std::string window = PanelWindow();
    ASSERT_FALSE(window.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::string shot = State() + "/panel.png";
    RunTool({"import", "-window", window, shot});
    // The card is the light palette's surface, white.
    EXPECT_EQ(RunTool({"convert", shot, "-format", "%[hex:u.p{30,250}]", "info:"}), "FFFFFF");
}

// The access-password dialog typed into as its user would: Ctrl+Shift+F12
// opens it (the host must answer, through its published block), the two
// entries take the password, Enter saves.
TEST_F(PanelProcessTest, AccessPasswordDialog) {
    auto host = StartFakeHost();
    auto [panel, window] = StartPublishedPanel(*host);
    ASSERT_FALSE(window.empty());
    struct Case {
        const char* what;
        std::string first, second;
        bool saved;
    } cases[] = {
        {"a mismatch", "abcdef", "abcdeg", false},
        {"5 characters", "abcde", "abcde", false},
        {"100 two-byte characters", std::string(100 * 2, 'x'), "", false},
        {"6 characters", "abc123", "abc123", true},
        {"128 characters", std::string(128, 'k'), std::string(128, 'k'), true},
    };
    std::string twoByte;
    for (int i = 0; i < 100; ++i)
        twoByte += "\xC3\xA9";
    cases[2].first = cases[2].second = twoByte;
    for (const Case& c : cases) {
        const std::string dialog = OpenPasswordDialog(window);
        ASSERT_FALSE(dialog.empty()) << c.what;
        Type(c.first);
        Keys({"Tab"});
        Type(c.second);
        Keys({"Return"});
        if (c.saved) {
            EXPECT_FALSE(
                host->WaitForLine(
                        "request=POST /api/direct {\"accessPassword\":\"" + c.first + "\"}", 5000)
                    .empty())
                << c.what;
            // The confirmation, then the next round.
            const std::string box = VisibleWindow("Marlune.Dialog");
            EXPECT_FALSE(box.empty()) << c.what;
            RunTool({"xdotool", "windowfocus", "--sync", box});
            Keys({"Return"});
        } else {
            const std::string box = VisibleWindow("Marlune.Dialog");
            ASSERT_FALSE(box.empty()) << c.what << ": no warning";
            RunTool({"xdotool", "windowfocus", "--sync", box});
            Keys({"Return"});
            RunTool({"xdotool", "windowfocus", "--sync", dialog});
            Keys({"Escape"});
        }
        for (int i = 0; i < 50 && !VisibleWindow("Marlune.PasswordDialog").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    UnpublishApiInfo();
}

// Text beyond Latin-1 and composed text come through the input method as
// UTF-8, and the caret moves inside the masked entry: what is typed at it,
// deleted at it or typed over a selection is what the host is sent.
TEST_F(PanelProcessTest, AccessPasswordEntryEditsAtTheCaret) {
    auto host = StartFakeHost();
    auto [panel, window] = StartPublishedPanel(*host);
    ASSERT_FALSE(window.empty());
    ASSERT_FALSE(OpenPasswordDialog(window).empty());
    Type("abcdef");
    Keys({"Home", "Right", "Right"});
    Type("XY");                                  // abXY|cdef
    Keys({"End", "BackSpace", "Left", "Left"});  // abXY|cde -> abXYc|de
    Keys({"Delete"});                            // abXYc|e
    Keys({"shift+Left", "shift+Left"});          // abX[Yc]e
    Type("\xCE\xA9");                            // abXΩ|e
    Keys({"Home"});
    Type("\xF0\x9F\x98\x80");          // a character beyond the 16-bit range, two units
    Keys({"End", "dead_acute", "e"});  // composed by the input method
    const std::string expected =
        "\xF0\x9F\x98\x80"
        "abX\xCE\xA9"
        "e\xC3\xA9";
    Keys({"Tab"});
    Type(expected);
    Keys({"Return"});
    EXPECT_FALSE(host->WaitForLine(
                         "request=POST /api/direct {\"accessPassword\":\"" + expected + "\"}", 5000)
                     .empty());
    const std::string box = VisibleWindow("Marlune.Dialog");
    EXPECT_FALSE(box.empty()) << "no confirmation";
    RunTool({"xdotool", "windowfocus", "--sync", box});
    Keys({"Return"});
    UnpublishApiInfo();
}

}  // namespace
}  // namespace marlune::testing_support

// The panel as a screen reader sees it: its elements on the accessibility
// bus (a private session bus with at-spi-bus-launcher), read with pyatspi;
// a click action that asks the tray for administrator rights; and objects
// that turn defunct when the panel closes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/sessions/api_block.h"
#include "platform/window/window_system.h"
#include "tests/apps/host_fixture.h"
#include "tests/testing/private_bus.h"

namespace marlune::testing_support {
namespace {

// Has to equal the message number the panel sends, or the fake tray would count nothing.
constexpr uint32_t kSessionSetupRequest = platform::kWmApp + 2;

// A stand-in for the tray's window: it counts the session setup requests.
class FakeTrayWindow {
  public:
    // The window is created, served and destroyed on one thread. The constructor waits up to 100
    // times 20 ms for it, so the window exists before a test clicks anything. If the window system
    // cannot be opened, the wait simply runs out and requests stays 0.
    FakeTrayWindow() {
        thread_ = std::thread([this] {
            auto opened = platform::WindowSystem::Open();
            if (!opened)
                return;
            std::unique_ptr<platform::WindowSystem> ws = std::move(opened).value();
            platform::WindowStyle style;
            style.className = "MarluneHost";
            style.title = "Marlune";
            style.rect = {0, 0, 1, 1};
            style.visible = false;
            const platform::WindowId window = ws->CreateWindow(
                style,
                [&](platform::WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
                    if (m == kSessionSetupRequest)
                        ++requests;
                    // The repeating timer set below is how the destructor reaches this thread:
                    // GetMessage() would otherwise sleep, and stop_ is looked at only when a timer
                    // message wakes the loop.
                    if (m == platform::kWmTimer && stop_.load())
                        ws->PostQuitMessage(0);
                    return m == platform::kWmTimer ? 0 : ws->DefaultProc(w, m, wp, lp);
                });
            ws->SetTimer(window, 1, 50);
            ready_.store(true);
            platform::Message message;
            while (ws->GetMessage(message))
                ws->DispatchMessage(message);
            ws->DestroyWindow(window);
        });
        for (int i = 0; i < 100 && !ready_.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~FakeTrayWindow() {
        // The thread sees the flag at its next timer message and destroys the window before it
        // ends, so after the join there is no tray window left.
        stop_.store(true);
        thread_.join();
    }
    // Atomic because the window's thread counts while the test polls.
    std::atomic<int> requests{0};

  private:
    std::atomic<bool> stop_{false}, ready_{false};
    std::thread thread_;
};

class PanelAtkTest : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        // GTEST_SKIP returns from SetUp and keeps the test body from running. A missing display or
        // launcher is thus a skip, while a private bus without an address is a failure.
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no test X server";
        if (access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0)
            GTEST_SKIP() << "no at-spi-bus-launcher (scripts/setup installs at-spi2-core)";
        ASSERT_FALSE(bus_.Address().empty());
    }
    // The launcher, the panel and the reader all get these variables. They have to share one
    // session bus, or the reader would search a bus the panel never joined.
    std::vector<std::string> BusEnv() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + bus_.Address(), "NO_AT_BRIDGE=0"};
    }
    PrivateBus bus_;
};

TEST_F(PanelAtkTest, ElementsInOrderClickAndDefunct) {
    // Started ahead of the panel and the reader, which both depend on the accessibility bus it
    // provides.
    ScriptProcess launcher({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, BusEnv(),
                           true);
    ScriptProcess host({"/usr/bin/python3", MARLUNE_FAKE_HOST});
    const std::string port = host.ReadValue("port");
    ASSERT_FALSE(port.empty());
    // These values come back in the element names below: the id grouped as 123 456 789 and the
    // token as the PIN. Waiting for done makes sure the fake host has taken them before the panel
    // starts.
    host.Send(R"(status {"elevated": false, "bridge": {"enabled": true, "connected": true,)"
              R"( "id": "123456789"}, "direct": {"enabled": true, "token": "654321"}})");
    ASSERT_EQ(host.ReadValue("done"), "1");
    // The host's block, as a seat host publishes it, names the fake host.
    ASSERT_TRUE(PublishHostApiInfo(static_cast<uint16_t>(std::stoi(port)), std::nullopt).ok);
    // Held by pointer so that the test can remove the tray halfway through.
    auto tray = std::make_unique<FakeTrayWindow>();

    std::vector<std::string> env = BusEnv();
    env.push_back("MARLUNE_STATE_DIR=" + State());
    env.push_back("MARLUNE_RUNTIME_DIR=" + Runtime());
    auto panel = std::make_unique<ScriptProcess>(std::vector<std::string>{MARLUNE_EXE, "--panel"},
                                                 env, true);
    ScriptProcess reader({"/usr/bin/python3", MARLUNE_ATK_READER}, BusEnv(), true);
    // The longer limit covers the start of both the panel and the reader.
    EXPECT_EQ(reader.ReadValue("frame", 20000), "Marlune|MarlunePanel");
    std::vector<std::string> elements;
    std::string line;
    // The reader prints one line per element and then done=1. An empty line, when nothing more
    // comes in time, ends the loop too; any other line is recorded as a failure and reading goes
    // on.
    while (!(line = reader.ReadLine(10000)).empty() && line != "done=1")
        if (line.rfind("element=", 0) == 0)
            elements.push_back(line);
        else
            ADD_FAILURE() << line;
    // Compared as a list, so a changed order fails as well as a changed name, id or role.
    EXPECT_EQ(elements, (std::vector<std::string>{
                            "element=More options|MenuBtn|push button",
                            "element=Minimize|WinMinBtn|push button",
                            "element=Close|WinCloseBtn|push button",
                            "element=Marlune ID 123 456 789|BridgeId|push button",
                            "element=PIN 654321|PIN|label",
                            "element=Generate a new PIN|DirResetBtn|push button",
                            "element=Request administrator rights|ElevateBtn|push button",
                            "element=Check for Updates…|FooterVersion|push button",
                        }));
    reader.Send("invoke ElevateBtn");
    EXPECT_EQ(reader.ReadValue("invoked"), "1");
    // The request crosses two processes and the X server: allow a busy machine.
    for (int i = 0; i < 150 && tray->requests.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The wait ends at the first request or after 150 times 100 ms, so this fails both when none
    // came and when one click was already counted twice.
    EXPECT_EQ(tray->requests.load(), 1) << "the click asks the tray's window";

    // Without a tray there is no question to ask: the close button closes
    // the panel, and its objects go with it.
    tray.reset();
    reader.Send("invoke WinCloseBtn");
    EXPECT_EQ(reader.ReadValue("invoked"), "1");
    // The reader asks about an element it met while the panel was open; it has to be reported as
    // gone, not answered with old data.
    reader.Send("defunct ElevateBtn");
    EXPECT_EQ(reader.ReadValue("defunct"), "1");
    const int status = panel->WaitExit(10000);
    // Gathered only to explain a failed exit status in the message below.
    std::string output;
    while (!(line = panel->ReadLine(1000)).empty())
        output += line + "\n";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
    // Withdraws the block this process published, so that it does not go on naming the fake host's
    // port.
    UnpublishApiInfo();
}

}  // namespace
}  // namespace marlune::testing_support

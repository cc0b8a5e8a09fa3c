// The tray's icon and notices against a desktop played by a Python fake on
// a private session bus: the watcher hears of the item, the menu reads back
// in order, clicks come through, and a watcher that comes back is told again.

#include "platform/trayicon/status_notifier_item.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include "platform/trayicon/desktop_notifications.h"
#include "tests/testing/private_bus.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/script_process.h"

namespace marlune::platform {
namespace {

using testing_support::PrivateBus;
using testing_support::ScriptProcess;

class TrayIconTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(privateBus_.Address().empty()) << "no dbus-daemon";
        setenv("DBUS_SESSION_BUS_ADDRESS", privateBus_.Address().c_str(), 1);
    }

    std::unique_ptr<ScriptProcess> StartDesktop(bool watcher = true) {
        std::vector<std::string> argv = {"/usr/bin/python3", MARLUNE_FAKE_DESKTOP};
        if (!watcher)
            argv.push_back("--no-watcher");
        auto p = std::make_unique<ScriptProcess>(
            argv, std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + privateBus_.Address()});
        EXPECT_EQ(p->ReadValue("ready"), "1");
        return p;
    }

    // Serves the bus while waiting for the fake's line with the prefix.
    std::string Pump(SessionBus& bus, ScriptProcess& desktop, const std::string& prefix,
                     int timeoutMs = 10000) {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            bus.Process();
            pollfd p{bus.Fd(), bus.Events(), 0};
            poll(&p, 1, 0);
            std::string line = desktop.ReadLine(20);
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line.substr(prefix.size());
        }
        return "(nothing)";
    }

    PrivateBus privateBus_;
};

TEST_F(TrayIconTest, RegistersAndServesItsMenu) {
    auto desktop = StartDesktop();
    Result<std::unique_ptr<SessionBus>> connected = SessionBus::Connect();
    ASSERT_TRUE(testing_support::Succeeded(connected));
    SessionBus& bus = *connected.value();
    std::vector<std::pair<int, int>> activations;
    std::vector<int> commands;
    StatusNotifierItem item(bus, {[&](int x, int y) { activations.emplace_back(x, y); },
                                  [&](int id) { commands.push_back(id); }, nullptr});
    const platform::Result<void> exported = item.Export("marlune");
    ASSERT_TRUE(exported) << exported.error();
    item.SetTitle("Marlune");
    item.SetToolTip("Marlune");
    item.SetIcon({2, 1, {255, 1, 2, 3, 255, 4, 5, 6}});
    item.SetMenu({{1, "Open Marlune"}, {3, "Check for Updates…"}, {0, "", true}, {2, "Quit"}});
    ASSERT_TRUE(item.WatcherPresent());
    ASSERT_TRUE(item.Register());
    const std::string name = Pump(bus, *desktop, "registered=");
    ASSERT_EQ(name.rfind("org.kde.StatusNotifierItem-", 0), 0u) << name;

    desktop->Send("layout " + name);
    EXPECT_EQ(Pump(bus, *desktop, "menu="), "1:Open Marlune|3:Check for Updates…|10002:-|2:Quit");
    desktop->Send("tooltip " + name);
    EXPECT_EQ(Pump(bus, *desktop, "tooltip="), "Marlune");
    EXPECT_EQ(Pump(bus, *desktop, "pixmap="), "2x1");

    desktop->Send("activate " + name);
    Pump(bus, *desktop, "activated");
    EXPECT_EQ(activations.size(), 1u);
    desktop->Send("event " + name + " 2");
    Pump(bus, *desktop, "evented");
    desktop->Send("event " + name + " 10002");  // a separator is no command
    Pump(bus, *desktop, "evented");
    EXPECT_EQ(commands, std::vector<int>{2});

    // A menu that changes is read afresh.
    item.SetMenu({{1, "Open Marlune"}, {4, "Install update (1.3)"}, {0, "", true}, {2, "Quit"}});
    desktop->Send("layout " + name);
    EXPECT_EQ(Pump(bus, *desktop, "menu="), "1:Open Marlune|4:Install update (1.3)|10002:-|2:Quit");
}

TEST_F(TrayIconTest, AWatcherThatComesBackIsToldAgain) {
    Result<std::unique_ptr<SessionBus>> connected = SessionBus::Connect();
    ASSERT_TRUE(testing_support::Succeeded(connected));
    SessionBus& bus = *connected.value();
    std::vector<bool> changes;
    StatusNotifierItem item(bus,
                            {nullptr, nullptr, [&](bool present) { changes.push_back(present); }});
    ASSERT_TRUE(item.Export("marlune"));
    EXPECT_FALSE(item.WatcherPresent());
    EXPECT_FALSE(item.Register()) << "no watcher: the tray docks an XEmbed icon instead";
    auto desktop = StartDesktop();
    EXPECT_NE(Pump(bus, *desktop, "registered="), "(nothing)");
    EXPECT_EQ(changes, std::vector<bool>{true});
}

TEST_F(TrayIconTest, NoticesAndTheirClicks) {
    auto desktop = StartDesktop(false);
    Result<std::unique_ptr<SessionBus>> connected = SessionBus::Connect();
    ASSERT_TRUE(testing_support::Succeeded(connected));
    SessionBus& bus = *connected.value();
    int clicks = 0;
    DesktopNotifications notices(bus, "Marlune", [&] { ++clicks; });
    ASSERT_TRUE(
        notices.Show("Remote support started", "A technician has connected to this computer."));
    EXPECT_EQ(Pump(bus, *desktop, "notify="),
              "1|Marlune|Remote support started|A technician has connected to this "
              "computer.|default,|0");
    Pump(bus, *desktop, "(never)", 200);  // the reply with the notice's id
    ASSERT_TRUE(notices.Show("Remote support ended", "The technician has disconnected."));
    EXPECT_EQ(Pump(bus, *desktop, "notify="),
              "2|Marlune|Remote support ended|The technician has disconnected.|default,|1")
        << "a notice takes the place of the one before";
    desktop->Send("click 1");  // an older notice's click is not ours any more
    Pump(bus, *desktop, "clicked");
    desktop->Send("click 2");
    Pump(bus, *desktop, "clicked");
    Pump(bus, *desktop, "(never)", 200);
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace marlune::platform

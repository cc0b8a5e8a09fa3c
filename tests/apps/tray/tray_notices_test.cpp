#include "apps/tray/tray_notices.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

// The notices a sequence of connection states gives, as (title id) list.
std::vector<int> Notices(const std::vector<std::pair<int64_t, bool>>& states) {
    TrayNotices notices;
    std::vector<int> shown;
    for (const auto& [now, connected] : states) {
        ConnectionNotice n = notices.OnConnectionState(connected, now);
        if (n.balloon)
            shown.push_back(n.balloon->titleId);
    }
    return shown;
}

TEST(TrayNotices, ConnectionNoticesHoldTheEndFor8Seconds) {
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, bool>> states;
        std::vector<int> notices;
    } cases[] = {
        {"connect", {{0, true}, {2000, true}, {4000, true}}, {kTextSupportStarted}},
        {"nothing while nobody was connected", {{0, false}, {10000, false}}, {}},
        {"reconnect within 7.9 s",
         {{0, true}, {2000, false}, {6000, false}, {9900, false}, {9950, true}, {20000, true}},
         {kTextSupportStarted}},
        {"gone for 8 s",
         {{0, true}, {2000, false}, {6000, false}, {10000, false}, {12000, false}},
         {kTextSupportStarted, kTextSupportEnded}},
        {"a new connection after the end",
         {{0, true}, {2000, false}, {10000, false}, {12000, true}},
         {kTextSupportStarted, kTextSupportEnded, kTextSupportStarted}},
        {"the hold restarts after a reconnect",
         {{0, true}, {2000, false}, {9000, true}, {10000, false}, {17000, false}, {18000, false}},
         {kTextSupportStarted, kTextSupportEnded}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Notices(c.states), c.notices) << c.what;
}

TEST(TrayNotices, TooltipFollowsTheConnection) {
    TrayNotices notices;
    ConnectionNotice n = notices.OnConnectionState(true, 100);
    EXPECT_EQ(n.tip, kTextTooltipConnected);
    EXPECT_EQ(n.balloon->kind, kBalloonConnection);
    EXPECT_EQ(n.balloon->textId, kTextTechnicianConnected);
    n = notices.OnConnectionState(false, 200);
    EXPECT_FALSE(n.tip);
    n = notices.OnConnectionState(false, 8200);
    EXPECT_EQ(n.tip, kTipProductName);
    EXPECT_EQ(n.balloon->textId, kTextTechnicianDisconnected);
}

TEST(TrayNotices, OneUpdateNoticePerVersion) {
    TrayNotices notices;
    std::vector<std::string> announced;
    for (const char* v : {"1.2", "1.2", "", "1.3"}) {
        auto balloon = notices.OnUpdateVersion(v);
        if (balloon) {
            EXPECT_EQ(balloon->kind, kBalloonUpdate);
            EXPECT_EQ(balloon->titleId, kTextUpdateReadyTitle);
            announced.push_back(balloon->version);
        }
    }
    EXPECT_EQ(announced, (std::vector<std::string>{"1.2", "1.3"}));
}

TEST(TrayNotices, BalloonClicks) {
    TrayNotices notices;
    EXPECT_EQ(notices.OnBalloonClick(), BalloonClick::kNothing);
    notices.OnUpdateVersion("1.3");
    notices.BalloonShown(kBalloonUpdate);
    EXPECT_EQ(notices.OnBalloonClick(), BalloonClick::kInstallUpdate);
    notices.OnUpdateVersion("");
    EXPECT_EQ(notices.OnBalloonClick(), BalloonClick::kNothing)
        << "the host stopped reporting the update";
    notices.BalloonShown(kBalloonConnection);
    EXPECT_EQ(notices.OnBalloonClick(), BalloonClick::kOpenPanel);
}

TEST(TrayNotices, MenuAndStatus) {
    std::vector<TrayMenuEntry> menu = TrayMenu("");
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0].command, kTrayCommandOpen);
    EXPECT_EQ(menu[1].command, kTrayCommandCheckUpdates);
    EXPECT_EQ(menu[2].command, 0);
    EXPECT_EQ(menu[3].command, kTrayCommandQuit);
    menu = TrayMenu("1.3");
    EXPECT_EQ(menu[1].command, kTrayCommandInstallUpdate);
    EXPECT_EQ(menu[1].textId, kTextInstallUpdateVersion);
    EXPECT_EQ(menu[1].version, "1.3");
    EXPECT_EQ(PanelArgumentFor(kTrayCommandInstallUpdate), "--install-update");
    EXPECT_EQ(PanelArgumentFor(kTrayCommandCheckUpdates), "--check-updates");
    EXPECT_EQ(PanelArgumentFor(kTrayCommandOpen), "");
    EXPECT_FALSE(PanelArgumentFor(kTrayCommandQuit));

    struct Case {
        const char* status;
        const char* version;
    } cases[] = {
        {R"({"update": {"state": "ready", "available": "1.3"}})", "1.3"},
        {R"({"update": {"state": "ready"}})", ""},
        {R"({"update": {"state": "downloading", "available": "1.3"}})", ""},
        {R"({"update": 4})", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        JsonValue v = ParseJson(c.status);
        EXPECT_EQ(ReadyUpdateVersion(v), c.version) << c.status;
    }
}

}  // namespace
}  // namespace marlune

// The host role as real processes: one host per session, the port it must
// have, and how it ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "core/json/json_value.h"
#include "core/sessions/session_info.h"
#include "core/sessions/session_mode.h"
#include "platform/identity/accounts.h"
#include "platform/ipc/ipc_names.h"
#include "platform/ipc/named_event.h"
#include "tests/apps/host_fixture.h"

namespace marlune::testing_support {
namespace {

// How long a test waits for a host that should end.
constexpr int kStopWaitMs = 60000;

bool ExitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

TEST_F(HostFixture, ASecondHostInTheSessionLeavesTheFirstRunning) {
    auto first = StartHost();
    const int port = ApiPort(*first);
    ASSERT_GT(port, 0);
    auto second = StartHost();
    EXPECT_TRUE(ExitedWith(second->WaitExit(10000), 0));
    int status = 0;
    const std::string body = Get(port, "/api/status", &status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(body.find("\"platform\""), std::string::npos);
    EXPECT_TRUE(ExitedWith(first->Stop(SIGTERM), 0));
}

// Any account on the PC reaches loopback and can send the Host and Origin
// the host expects. Only the token, which the API block hands to root and
// the session's user alone, lets a front-end in.
TEST_F(HostFixture, AnotherLocalAccountCannotDriveTheHost) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another account needs root";
    }
    if (!platform::LookupUserByName("marlune-test")) {
        GTEST_SKIP() << "scripts/setup makes the test accounts";
    }
    auto host = StartHost();
    const int port = ApiPort(*host);
    ASSERT_GT(port, 0);
    const std::string token = ApiToken();
    ASSERT_EQ(token.size(), 64u);
    int status = 0;
    Get(port, "/api/status", &status);
    EXPECT_EQ(status, 200) << "with the block's token";

    // The block is root's alone: nobody is logged on here.
    const std::string block = "/dev/shm" + platform::IpcShmName(kApiBlockName);
    struct stat st {};
    ASSERT_EQ(stat(block.c_str(), &st), 0) << block;
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(RunCommand("runuser -u marlune-test -- cat " + block + " >/dev/null 2>&1; echo $?"),
              "1\n");

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string asOther =
        "runuser -u marlune-test -- curl -s -m 20 -o /dev/null -w "
        "'%{http_code}' -H 'Origin: " +
        base + "' -H 'Host: 127.0.0.1:" + std::to_string(port) + "' ";
    struct Case {
        const char* name;
        std::string args;
    };
    const Case cases[] = {
        {"status", base + "/api/status"},
        {"the connections", base + "/api/connections"},
        {"the clipboard", base + "/api/clipboard"},
        {"Direct onto the LAN",
         "-X POST -H 'Content-Type: application/json' --data '{\"enabled\":true,\"lan\":true}' " +
             base + "/api/direct"},
        {"a guessed token",
         "-H 'X-Marlune-Token: " + std::string(64, '0') + "' " + base + "/api/status"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunCommand(asOther + c.args), "403") << c.name;
    }
    const JsonValue after = ParseJson(Get(port, "/api/status"));
    EXPECT_FALSE(JsonGetBool(JsonGet(after, "direct"), "enabled", true)) << "Direct stayed off";
    EXPECT_TRUE(ExitedWith(host->Stop(SIGTERM), 0));
}

// A desktop whose X server an ordinary account runs, or whose login a
// display manager recorded in utmp (sessreg, as xdm runs it: the line and
// the host are the display, the login's process leads the user's session):
// the root host acts as that user, so a file sent to the PC lands in the
// user's Downloads, the user's own. With the server run by root and nobody
// logged on there, there is nobody to act as, and the host refuses.
TEST_F(HostFixture, ADesktopOfAnAccountGetsTheFilesSentToThePc) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "running a desktop for another account needs root";
    }
    auto user = platform::LookupUserByName("marlune-test");
    if (!user) {
        GTEST_SKIP() << "scripts/setup makes the test accounts";
    }
    struct Case {
        const char* name;
        std::string account;  // who runs the X server; empty: root
        bool loggedOn;        // the user's login is recorded on the display
        int status;
    };
    const Case cases[] = {
        {"the account's desktop", user->name, false, 200},
        {"root's desktop with the account logged on", "", true, 200},
        {"root's desktop", "", false, 500},
    };
    const std::string name = "sent-" + std::to_string(getpid()) + ".txt";
    const std::string landed = user->home + "/Downloads/" + name;
    const std::string body = dir_ / "body";
    ASSERT_TRUE(WriteFile(body, "to the PC"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string xorg = std::string(MARLUNE_SOURCE_DIR) + "/scripts/services/xorg.sh";
        const std::string env = "MARLUNE_XORG_STATE=" + (dir_ / "xorg") +
                                (c.account.empty() ? "" : " MARLUNE_XORG_USER=" + c.account);
        const std::string started = RunCommand(env + " " + xorg + " start 2>&1");
        ASSERT_EQ(started.rfind("DISPLAY=:", 0), 0u) << started;
        const std::string display = started.substr(8, started.find('\n') - 8);
        const std::string sessreg = "sessreg -l " + display + " -h " + display + " ";
        std::string session;
        if (c.loggedOn) {
            RunCommand("[ -e /var/run/utmp ] || install -m 664 -g utmp /dev/null /var/run/utmp");
            session = RunCommand("setsid sh -c '" + sessreg + "-a " + user->name +
                                 " && exec sleep 600' >/dev/null 2>&1 & echo $!; "
                                 "for i in $(seq 100); do who | grep -q '(" +
                                 display + ")' && break; sleep 0.1; done");
            ASSERT_FALSE(session.empty());
        }
        {
            auto host = StartHost("0", {"env", "DISPLAY=" + display});
            const int port = ApiPort(*host);
            ASSERT_GT(port, 0);
            const std::string base = "http://127.0.0.1:" + std::to_string(port);
            const std::string answer =
                RunCommand("curl -s -m 20 -w ' %{http_code}' -H 'X-Marlune-Token: " + ApiToken() +
                           "' -H 'Origin: " + base + "' -H 'X-Filename: " + name +
                           "' -H 'X-Destination: downloads' --data-binary @" + body + " " + base +
                           "/api/files/upload");
            EXPECT_EQ(answer.substr(answer.rfind(' ') + 1), std::to_string(c.status)) << answer;
            struct stat st {};
            const bool there = stat(landed.c_str(), &st) == 0;
            EXPECT_EQ(there, c.status == 200);
            if (there) {
                EXPECT_EQ(st.st_uid, user->uid);
                unlink(landed.c_str());
            }
            EXPECT_TRUE(ExitedWith(host->Stop(SIGTERM), 0));
        }
        if (c.loggedOn) {
            RunCommand(sessreg + "-d " + user->name + "; kill " + session);
        }
        RunCommand(env + " " + xorg + " stop");
    }
}

TEST_F(HostFixture, ATakenPortStopsTheHost) {
    platform::UniqueFd squatter(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(squatter.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(squatter.Get(), 1), 0);
    getsockname(squatter.Get(), reinterpret_cast<sockaddr*>(&a), &len);
    auto host = StartHost(std::to_string(ntohs(a.sin_port)));
    EXPECT_EQ(host->WaitForLine("marlune: Marlune port is already in use", 20000),
              "marlune: Marlune port is already in use");
    EXPECT_TRUE(ExitedWith(host->WaitExit(10000), 1));
}

TEST_F(HostFixture, TheServiceStopEventEndsTheHost) {
    std::unique_ptr<platform::NamedEvent> event =
        platform::NamedEvent::Create(ServiceStopEventName(CurrentSessionId()), true, false);
    ASSERT_TRUE(event);
    auto host = StartHost();
    ASSERT_GT(ApiPort(*host), 0);
    const auto set = std::chrono::steady_clock::now();
    ASSERT_TRUE(event->Set());
    // The host ends once the threads it started are joined, its encoder
    // probe among them, which takes seconds on a busy machine (up to 10 s
    // has been seen): the wait only bounds a host that never ends.
    const int status = host->WaitExit(kStopWaitMs);
    const auto took = std::chrono::steady_clock::now() - set;
    EXPECT_TRUE(ExitedWith(status, 0));
    std::printf("the host ended %lld ms after the stop event\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST_F(HostFixture, ASessionHostWithoutATrayEndsWithTheTrayGoneCode) {
    auto host = StartHost("0", {}, "--host --session");
    ASSERT_GT(ApiPort(*host), 0);
    const int status = host->WaitExit(20000);
    // 336 is carried in the exit status by its low 8 bits.
    EXPECT_TRUE(ExitedWith(status, 336 & 0xff)) << status;
}

}  // namespace
}  // namespace marlune::testing_support

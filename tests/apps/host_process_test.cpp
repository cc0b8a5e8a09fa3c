// The host role as real processes: one host per session, the port it must
// have, and how it ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "core/sessions/session_info.h"
#include "core/sessions/session_mode.h"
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

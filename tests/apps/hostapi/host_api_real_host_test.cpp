// The client against a real host process, with the endpoint read from the
// API block the host publishes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apps/hostapi/host_api_client.h"
#include "tests/apps/host_fixture.h"

namespace marlune {
namespace {

class HostApiRealHost : public testing_support::HostFixture {
  protected:
    // GetHostStatus in a child with MARLUNE_PANEL_PORT set (it is read once
    // per process): whether a status object came back.
    static bool StatusWithOverride(int port) {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("MARLUNE_PANEL_PORT", std::to_string(port).c_str(), 1);
            std::optional<JsonValue> status = GetHostStatus();
            _exit(status && JsonIsObject(*status) ? 0 : 1);
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
    }
};

TEST_F(HostApiRealHost, StatusComesBackAndAWrongTokenIsRefused) {
    auto host = StartHost();
    const int port = ApiPort(*host);
    ASSERT_GT(port, 0);
    const ApiEndpoint endpoint = ReadApiInfo();
    ASSERT_EQ(endpoint.port, port) << "the host publishes its endpoint";
    ASSERT_EQ(endpoint.token.size(), 64u);
    // An override of the host's own port goes with its token; another port
    // has no host and no token. (First: the children must not inherit this
    // process's override, which its own first request reads.)
    EXPECT_TRUE(StatusWithOverride(port));
    EXPECT_FALSE(StatusWithOverride(testing_support::FreeLoopbackPort()));

    std::string error;
    JsonValue status =
        HostApiRequest(HostApiConnection(endpoint, kHostStatusTimeouts), "/api/status", "", &error);
    ASSERT_TRUE(JsonIsObject(status)) << error;
    EXPECT_TRUE(JsonHasValue(JsonGet(status, "platform")));
    EXPECT_TRUE(GetHostStatus());
    EXPECT_EQ(GetConnectionCount(), std::optional<int64_t>(0));

    ApiEndpoint wrong = endpoint;
    wrong.token.back() = wrong.token.back() == '0' ? '1' : '0';
    const HostApiReply reply =
        HostApiConnection(wrong, kHostStatusTimeouts).Exchange("GET", "/api/status", "", true);
    EXPECT_EQ(reply.status, 403);
    HostApiError kind = HostApiError::kNone;
    HostApiRequest(HostApiConnection(wrong, kHostStatusTimeouts), "/api/status", "", &error, &kind);
    EXPECT_EQ(kind, HostApiError::kHostRequestFailed);
    EXPECT_EQ(error, "host request failed");
    ApiEndpoint none = endpoint;
    none.token.clear();
    EXPECT_EQ(HostApiConnection(none, kHostStatusTimeouts)
                  .Exchange("GET", "/api/status", "", true)
                  .status,
              403);

}

}  // namespace
}  // namespace marlune

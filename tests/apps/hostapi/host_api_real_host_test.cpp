// The client against a real host process, with the endpoint read from the
// API block the host publishes.

#include <gtest/gtest.h>

#include "apps/hostapi/host_api_client.h"
#include "tests/apps/host_fixture.h"

namespace marlune {
namespace {

class HostApiRealHost : public testing_support::HostFixture {
  protected:
    // The published endpoint when the host wrote one for this port, else
    // the port alone (a host that asks for no token).
    ApiEndpoint EndpointFor(int port) {
        ApiEndpoint published = ReadApiInfo();
        if (published.port == port) {
            return published;
        }
        return ApiEndpoint{static_cast<uint16_t>(port), {}};
    }
};

TEST_F(HostApiRealHost, StatusComesBackAndAWrongTokenIsRefused) {
    auto host = StartHost();
    const int port = ApiPort(*host);
    ASSERT_GT(port, 0);
    const ApiEndpoint endpoint = EndpointFor(port);

    std::string error;
    JsonValue status =
        HostApiRequest(HostApiConnection(endpoint, kHostStatusTimeouts), "/api/status", "", &error);
    ASSERT_TRUE(JsonIsObject(status)) << error;
    EXPECT_TRUE(JsonHasValue(JsonGet(status, "platform")));

    JsonValue count = HostApiRequest(HostApiConnection(endpoint, kConnectionCountTimeouts),
                                     "/api/connections", "", &error);
    EXPECT_EQ(JsonGetInt(count, "connected", -1), 0) << error;

    if (endpoint.token.empty()) {
        GTEST_SKIP() << "this host publishes no token, so none is checked";
    }
    ApiEndpoint wrong = endpoint;
    wrong.token.back() = wrong.token.back() == '0' ? '1' : '0';
    const HostApiReply reply =
        HostApiConnection(wrong, kHostStatusTimeouts).Exchange("GET", "/api/status", "", true);
    EXPECT_EQ(reply.status, 403);
    HostApiError kind = HostApiError::kNone;
    HostApiRequest(HostApiConnection(wrong, kHostStatusTimeouts), "/api/status", "", &error, &kind);
    EXPECT_EQ(kind, HostApiError::kHostRequestFailed);
    EXPECT_EQ(error, "host request failed");
}

}  // namespace
}  // namespace marlune

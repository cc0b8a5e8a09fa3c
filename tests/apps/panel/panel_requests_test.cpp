/*
 * Checks the request bodies the panel sends and how it turns replies into results, using a host
 * that answers from a string and logs each call.
 */
#include "apps/panel/panel_requests.h"

#include <gtest/gtest.h>

#include <vector>

namespace marlune {
namespace {

// A test sets reply and error before a call. An empty reply parses to no value and so plays a
// failed request that carries the error text.
class RecordingHost final : public PanelHost {
  public:
    std::string reply;
    std::string error;
    std::vector<std::string> requests;
    platform::Result<JsonValue> Request(const std::string& path, const std::string& body,
                                        const HostApiTimeouts& t) override {
        // Logged before the reply is parsed, so failed requests appear in the list too.
        requests.push_back(path + " " + body + " " + std::to_string(t.receiveMs));
        JsonValue parsed = ParseJson(reply);
        if (!JsonHasValue(parsed))
            return platform::Error{error};
        return parsed;
    }
};

TEST(PanelRequests, BodiesAndResults) {
    EXPECT_EQ(RotatePinBody(), R"({"rotateToken":true})");
    EXPECT_EQ(ConsoleHiddenBody(true), R"({"hidden":true})");
    EXPECT_EQ(ConsoleHiddenBody(false), R"({"hidden":false})");
    EXPECT_EQ(AccessPasswordBody("pa\"ss"), R"({"accessPassword":"pa\"ss"})");

    RecordingHost host;
    host.reply = "{}";
    // A false result means success; otherwise the result holds the error text.
    EXPECT_FALSE(PostHostSetting(host, kDirectPath, RotatePinBody()));
    host.reply = "";
    host.error = "host unavailable";
    EXPECT_EQ(PostHostSetting(host, kBridgePath, "{}"), "host unavailable");
    host.error = "";
    EXPECT_EQ(PostHostSetting(host, kBridgePath, "{}"), "host request failed")
        << "a failure without a text still says something";
    PostActivity(host);
    // Compared before the snapshot reads below, which would add entries. The two bridge entries
    // are the two failed posts.
    EXPECT_EQ(host.requests, (std::vector<std::string>{R"(/api/direct {"rotateToken":true} 4000)",
                                                       "/api/bridge {} 4000", "/api/bridge {} 4000",
                                                       "/api/activity {} 4000"}));

    host.reply = R"({"bridge": {"connected": true}})";
    PanelSnapshot s = ReadPanelSnapshot(host);
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(s.bridgeConnected);
    // The reply names no language, so the snapshot's language has to come from elsewhere.
    EXPECT_FALSE(s.language.empty());
    host.reply = "";
    EXPECT_FALSE(ReadPanelSnapshot(host).ok);
}

}  // namespace
}  // namespace marlune

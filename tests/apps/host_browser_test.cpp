// The host's pages in headless Chromium: the status embedded in the index
// page cannot break out of its script, and the page loads through the relay.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/json/json_value.h"
#include "tests/apps/host_fixture.h"
#include "tests/host/bridge/relay_test_support.h"

namespace marlune::testing_support {
namespace {

const std::string kProbe = MARLUNE_SOURCE_DIR "/tests/node/page_probe.js";

JsonValue Probe(const std::string& url, const std::string& expression,
                const std::string& more = "") {
    const std::string out =
        RunCommand("node " + kProbe + " '" + url + "' '" + expression + "' " + more);
    return ParseJson(out);
}

TEST_F(HostFixture, AComputerNameCannotEndTheStatusScript) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "naming the host in a namespace of its own needs root";
    }
    // No dot: the display name is the host name up to its first dot.
    const std::string name = "</script><script>pwned=1</script>\"'&<!--";
    // The host runs in a UTS namespace of its own under that host name.
    auto host = StartHost(
        "0", {"unshare", "--uts", "/usr/bin/python3", "-c",
              "import os,socket,sys; socket.sethostname(sys.argv[1]); os.execv(sys.argv[2], "
              "sys.argv[2:])",
              name});
    const int port = ApiPort(*host);
    ASSERT_GT(port, 0);
    const std::string page = Get(port, "/");
    EXPECT_EQ(page.find("</script><script>pwned"), std::string::npos);
    JsonValue result = Probe("http://127.0.0.1:" + std::to_string(port) + "/",
                             "({name: window.__lvInitialStatus && window.__lvInitialStatus.name, "
                             "pwned: window.pwned === 1})",
                             "--header X-Marlune-Token=" + ApiToken());
    ASSERT_TRUE(JsonIsObject(result)) << JsonToString(result, false);
    EXPECT_EQ(JsonGetInt(result, "status", 0), 200) << JsonToString(result, false);
    JsonRef value = JsonGet(result, "value");
    EXPECT_EQ(JsonGetString(value, "name", ""), name);
    EXPECT_FALSE(JsonGetBool(value, "pwned", true));
    EXPECT_EQ(JsonElementCount(JsonGet(result, "dialogs")), 0u);
}

TEST_F(HostFixture, ThePageLoadsThroughTheRelay) {
    ScriptedRelay relay;
    const int directPort = testing_support::FreeLoopbackPort();
    WriteSettings(R"({"directNetwork":{"enabled":true,"lan":false,"token":"123456","port":)" +
                  std::to_string(directPort) + R"(},"bridge":{"enabled":true,"url":")" +
                  relay.Url() + R"("}})");
    auto host = StartHost();
    ASSERT_GT(ApiPort(*host), 0);
    ASSERT_FALSE(relay.WaitFor("hello=", 20000).empty());
    const int publicPort = relay.publicPort();
    int status = 0;
    // The welcome is on its way; the first requests may see no stream yet.
    std::string body;
    for (int i = 0; i < 50 && status != 200; ++i) {
        body = Get(publicPort, "/", &status);
        if (status != 200) {
            usleep(100000);
        }
    }
    ASSERT_EQ(status, 200);
    EXPECT_NE(body.find("<title>Marlune</title>"), std::string::npos);
    // The API needs a login, as over Direct.
    Get(publicPort, "/api/status", &status);
    EXPECT_EQ(status, 401);

    JsonValue result =
        Probe("http://127.0.0.1:" + std::to_string(publicPort) + "/", "document.title");
    EXPECT_EQ(JsonGetInt(result, "status", 0), 200) << JsonToString(result, false);
    EXPECT_EQ(JsonGetString(result, "value", ""), "Marlune");
}

}  // namespace
}  // namespace marlune::testing_support

// The local settings routes and the Direct controller over curl: a real
// loopback server with the local routes, Direct listeners the controller
// starts, moves and stops.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/access/credential_primitives.h"
#include "core/access/credential_store.h"
#include "core/auth/direct_access_state.h"
#include "core/direct/direct_config.h"
#include "core/settings/settings_store.h"
#include "host/api/device_routes.h"
#include "host/api/direct_controller.h"
#include "host/api/host_context.h"
#include "host/api/local_routes.h"
#include "host/bridge/relay_streams.h"
#include "platform/fd/unique_fd.h"
#include "tests/core/auth/auth_fixture.h"
#include "tests/testing/free_port.h"

namespace marlune {
namespace {

// Tells whether a listener is bound to exactly this address and port. The handshake is enough,
// nothing is sent, and the socket closes on return. On loopback a port without a listener refuses
// at once, so a false answer does not wait for a timeout.
bool Connects(const std::string& address, int port) {
    platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Drives the Direct controller the way the PC's user does. Tests post settings to a loopback
// server running on its own thread; the routes there change the shared Direct configuration and
// make direct_ start, move or stop its listener. The results are then checked from outside with
// sockets and curl, and from inside through the controller and the stored settings.
class DirectRoutesTest : public AuthFixture {
  protected:
    void SetUp() override {
        AuthFixture::SetUp();
        DirectConfig off;
        // A port free at this moment keeps the listeners clear of other programs. Tests read it
        // back from the configuration instead of fixing a number.
        off.port = static_cast<uint16_t>(testing_support::FreeLoopbackPort());
        DirectAccess().SetConfig(off);
        direct_.SetConnectionTimeout(10000);
        // The controller creates its servers itself, so it gets a callback to fill them. They
        // receive the device routes in their Direct form; the local routes are registered on
        // loopback_ alone.
        direct_.SetRouteRegistrar(
            [this](HttpServer& server) { RegisterDeviceRoutes(server, true, host_); });
        RegisterDeviceRoutes(loopback_, false, host_);
        RegisterLocalRoutes(loopback_, host_);
        loopback_.SetGate(LoopbackGate);
        // The port is known only once the listener exists, and the gate needs it. So the order is
        // listen, configure the gate, then start serving.
        loopbackPort_ = loopback_.ListenLoopback();
        ASSERT_GT(loopbackPort_, 0);
        ConfigureLoopbackGate(loopbackPort_, kApiToken);
        // Run blocks until Stop, hence a thread of its own.
        thread_ = std::thread([this] { loopback_.Run(); });
    }
    void TearDown() override {
        // Stop lets Run return so that join can finish. The thread has to be joined before the
        // fixture goes away, since destroying a joinable std::thread ends the program. The gate is
        // reset only when no request can be running any more.
        direct_.StopListener();
        loopback_.Stop();
        thread_.join();
        ConfigureLoopbackGate(0, "");
        AuthFixture::TearDown();
    }

    // Posts as the PC's own user, with token and matching Origin. The body goes out as it is, so
    // malformed JSON can be sent too.
    CurlResult PostLocal(const std::string& path, const std::string& body) const {
        const std::string base = "http://127.0.0.1:" + std::to_string(loopbackPort_);
        // The token header has to supply the spaces on both of its sides here.
        return Curl("-X POST" + ApiTokenHeader() + "-H " + Quote("Origin: " + base) +
                    " -H 'Content-Type: application/json' --data-binary " + Quote(body) + " " +
                    Quote(base + path));
    }
    // Returns the parsed body for successes and refusals alike. A wrong status is recorded with
    // the body that caused it, and the test goes on.
    JsonValue PostDirect(const std::string& body, int status = 200) const {
        CurlResult r = PostLocal("/api/direct", body);
        EXPECT_EQ(r.status, status) << body << " -> " << r.body;
        return ParseJson(r.body);
    }
    // Acts as a remote browser: a login cookie, but no API token.
    CurlResult GetDirect(int port, const std::string& path, const std::string& cookie) const {
        return Curl("-H " + Quote("Cookie: lv_direct=" + cookie) + " " +
                    Quote("http://127.0.0.1:" + std::to_string(port) + path));
    }

    // direct_ is built from state_, and host_ from both, so this order has to stay.
    HostState state_;
    DirectController direct_{state_, false};
    HostContext host_{state_, direct_};
    HttpServer loopback_;
    std::thread thread_;
    int loopbackPort_ = 0;
};

// Enabling Direct a second time must change nothing: same code, same listener, and open
// connections survive.
TEST_F(DirectRoutesTest, EnablingMakesACodeAndARepeatKeepsServerCodeAndClients) {
    const int port = DirectAccess().Config().port;
    // Names no port, so the one chosen in SetUp is used.
    JsonValue first = PostDirect("{\"enabled\":true}");
    const std::string token = JsonGetString(first, "token", "");
    EXPECT_EQ(token.size(), 6u);
    EXPECT_TRUE(IsSixDigitCode(token));
    EXPECT_TRUE(JsonGetBool(first, "enabled", false));
    EXPECT_EQ(JsonGetInt(first, "port", 0), port);
    ASSERT_TRUE(direct_.Running());
    // The bridge relays to the Direct port; the target follows that port and is 0 while Direct is
    // off.
    EXPECT_EQ(BridgeRelayTarget(), port);

    // A client keeps its connection open across the repeat.
    platform::UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A reply to HEAD has no body, so reading up to the blank line takes the whole reply and
    // leaves the connection ready for the next request. HTTP/1.1 keeps it open by default.
    const std::string request =
        "HEAD /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    auto exchange = [&] {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program. The empty result then fails the comparison.
        if (send(client.Get(), request.data(), request.size(), MSG_NOSIGNAL) <= 0) {
            return std::string();
        }
        std::string head;
        char c;
        // Reads one byte at a time so that nothing after the blank line is taken. A closed
        // connection ends the loop too.
        while (head.find("\r\n\r\n") == std::string::npos && recv(client.Get(), &c, 1, 0) == 1) {
            head.push_back(c);
        }
        return head;
    };
    EXPECT_EQ(exchange().substr(0, 12), "HTTP/1.1 200");
    JsonValue again = PostDirect("{\"enabled\":true}");
    EXPECT_EQ(JsonGetString(again, "token", ""), token);
    // Uses the same socket as before the repeat; a restarted listener would have dropped it.
    EXPECT_EQ(exchange().substr(0, 12), "HTTP/1.1 200");

    // The code is also in the saved settings, not just in memory.
    JsonValue stored = LoadSettings();
    EXPECT_EQ(JsonGetString(JsonGet(stored, "directNetwork"), "token", ""), token);

    PostDirect("{\"enabled\":false}");
    EXPECT_FALSE(direct_.Running());
    EXPECT_FALSE(Connects("127.0.0.1", port));
    EXPECT_EQ(BridgeRelayTarget(), 0);
}

TEST_F(DirectRoutesTest, PortsOutsideTheRangeOrNotIntegersAreRefused) {
    PostDirect("{\"enabled\":true}");
    const int port = DirectAccess().Config().port;
    const std::string text =
        "Direct port must be between 1024 and 65535 (excluding 7443 and 17581).";
    // Two values would pass if cut to fewer bits: 4294975296 is 2^32 + 8000 and
    // 18446744073709559616 is 2^64 + 8000. 8e3 equals 8000 but is refused because of how it is
    // written.
    for (const std::string& value :
         {"7443", "17581", "1023", "70000", "4294975296", "18446744073709559616", "-8000",
          "\"8000\"", "8000.5", "8e3", "true", "[8000]"}) {
        JsonValue answer = PostDirect("{\"port\":" + value + "}", 400);
        EXPECT_EQ(JsonGetString(answer, "error", ""), text) << value;
    }
    // A refused request leaves both the configuration and the running listener alone.
    EXPECT_EQ(DirectAccess().Config().port, port);
    EXPECT_TRUE(Connects("127.0.0.1", port));
    // null keeps the port.
    EXPECT_EQ(JsonGetInt(PostDirect("{\"port\":null}"), "port", 0), port);

    // Moving opens the new port, closes the old one and takes the relay target along.
    const int moved = testing_support::FreeLoopbackPort();
    EXPECT_EQ(JsonGetInt(PostDirect("{\"port\":" + std::to_string(moved) + "}"), "port", 0), moved);
    EXPECT_TRUE(Connects("127.0.0.1", moved));
    EXPECT_FALSE(Connects("127.0.0.1", port));
    EXPECT_EQ(BridgeRelayTarget(), moved);
}

// The firewall port the host opens for LAN access closes again when LAN
// access ends, when Direct is switched off and when the host stops; a move
// opens the new port in its place (which replaces the rules of the old).
TEST_F(DirectRoutesTest, TheFirewallPortClosesWhenLanAccessEnds) {
    std::vector<std::string> calls;
    // Both callbacks just record. They run while the route handles the post, so the list is
    // complete when PostDirect returns.
    direct_.SetFirewallOpener(
        [&](uint16_t port) { calls.push_back("open " + std::to_string(port)); });
    direct_.SetFirewallCloser([&] { calls.push_back("close"); });
    const std::string first = std::to_string(testing_support::FreeLoopbackPort());
    const std::string moved = std::to_string(testing_support::FreeLoopbackPort());
    struct Step {
        std::string body;
        std::vector<std::string> calls;  // made by this step
    };
    // Each step builds on the state left by the one before. Repeating a setting makes no call, a
    // move makes a single open without a close, and switching LAN access off twice closes once.
    const Step steps[] = {
        {"{\"enabled\":true,\"lan\":true,\"port\":" + first + "}", {"open " + first}},
        {"{\"enabled\":true,\"lan\":true}", {}},
        {"{\"port\":" + moved + "}", {"open " + moved}},
        {"{\"lan\":false}", {"close"}},
        {"{\"lan\":false}", {}},
        {"{\"lan\":true}", {"open " + moved}},
        {"{\"enabled\":false}", {"close"}},
        {"{\"enabled\":true,\"lan\":true}", {"open " + moved}},
    };
    for (const Step& step : steps) {
        calls.clear();
        PostDirect(step.body);
        EXPECT_EQ(calls, step.calls) << step.body;
    }
    calls.clear();
    {
        // Calls made directly on the controller hold the apply mutex, as the direct call to Apply
        // does in a later test.
        std::lock_guard<std::mutex> lock(direct_.applyMutex());
        direct_.StopListener();
        direct_.CloseFirewall();
        // The second call finds nothing open, so a single close is recorded for both.
        direct_.CloseFirewall();
    }
    EXPECT_EQ(calls, std::vector<std::string>{"close"});
}

// The same kinds of bad port, now read from the settings instead of a request. There is no caller
// to refuse here, so loading falls back to the default port.
TEST_F(DirectRoutesTest, StoredPortsAreCheckedAsWholeNumbers) {
    struct Case {
        std::string stored;
        int port;
    } cases[] = {
        {"4294975296", kDefaultDirectPort},
        {"8000.5", kDefaultDirectPort},
        {"\"8000\"", kDefaultDirectPort},
        {"1023", kDefaultDirectPort},
        {"8000", 8000},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SaveSettings([&](JsonValue& s) {
            JsonRef d = JsonSetObject(s, "directNetwork");
            JsonSetBool(d, "enabled", true);
            // Parsed as JSON so that the stored value keeps its type: a number, a fraction or a
            // string.
            JsonSet(d, "port", ParseJson(c.stored));
        }));
        EXPECT_EQ(LoadDirectConfig().port, c.port) << c.stored;
    }
}

TEST_F(DirectRoutesTest, ANewCodeLogsEveryBrowserOut) {
    const std::string token = JsonGetString(PostDirect("{\"enabled\":true}"), "token", "");
    const int port = DirectAccess().Config().port;
    // This login is made under the first code. The new code ends it, and the same cookie on the
    // same port goes from 200 to 401.
    const std::string cookie = CreateLoginSession(true, true);
    EXPECT_EQ(GetDirect(port, "/api/status", cookie).status, 200);
    JsonValue rotated = PostDirect("{\"rotateToken\":true}");
    EXPECT_NE(JsonGetString(rotated, "token", ""), token);
    EXPECT_EQ(GetDirect(port, "/api/status", cookie).status, 401);
}

TEST_F(DirectRoutesTest, TheLanFlagMovesARunningListener) {
    PostDirect("{\"enabled\":true}");
    const int port = DirectAccess().Config().port;
    EXPECT_FALSE(Connects("127.0.0.2", port));
    JsonValue lan = PostDirect("{\"lan\":true}");
    EXPECT_TRUE(JsonGetBool(lan, "lan", false));
    EXPECT_TRUE(Connects("127.0.0.2", port));
    CurlResult viaLan = Curl("--interface 127.0.0.2 " +
                             Quote("http://127.0.0.2:" + std::to_string(port) + "/index.html"));
    EXPECT_EQ(viaLan.status, 200);
    JsonValue off = PostDirect("{\"lan\":false}");
    EXPECT_FALSE(JsonGetBool(off, "lan", true));
    EXPECT_FALSE(Connects("127.0.0.2", port));
    EXPECT_TRUE(Connects("127.0.0.1", port));
}

TEST_F(DirectRoutesTest, ATakenPortIsReportedAndRetried) {
    const int port = testing_support::FreeLoopbackPort();
    // Holds the port with a real listener, so the controller's bind must fail.
    platform::UniqueFd squatter(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(squatter.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(squatter.Get(), 1), 0);
    JsonValue failed = PostDirect("{\"enabled\":true,\"port\":" + std::to_string(port) + "}", 500);
    EXPECT_EQ(JsonGetString(failed, "error", ""),
              "Could not bind Direct Network port " + std::to_string(port));
    EXPECT_EQ(direct_.LastError(), "Could not bind Direct Network port " + std::to_string(port));

    // At start a failure is left to the monitor, which retries until the
    // port is free.
    DirectConfig config = DirectAccess().Config();
    // Sets up by hand the state of a host that starts with Direct already enabled and a code
    // stored.
    config.enabled = true;
    config.port = static_cast<uint16_t>(port);
    config.token = "654321";
    DirectAccess().SetConfig(config);  // as the host does before its first apply
    {
        std::lock_guard<std::mutex> lock(direct_.applyMutex());
        EXPECT_FALSE(direct_.Apply(config, false));
    }
    // The flag asks for another attempt. It stays set while the port is taken and is cleared by
    // the first attempt that succeeds, which also clears the last error.
    direct_.retry = true;
    direct_.Retry();
    EXPECT_TRUE(direct_.retry);
    // Closes the socket and so frees the port.
    squatter.Reset();
    direct_.Retry();
    EXPECT_FALSE(direct_.retry);
    EXPECT_TRUE(direct_.Running());
    EXPECT_TRUE(direct_.LastError().empty());
}

TEST_F(DirectRoutesTest, BridgeAndOtherLocalRoutes) {
    // The bridge relays to the Direct listener, so turning it on while Direct is off is a
    // conflict, 409, even with a valid URL.
    CurlResult r = PostLocal("/api/bridge", "{\"enabled\":true,\"url\":\"wss://relay.invalid/x\"}");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(JsonGetString(ParseJson(r.body), "error", ""),
              "Attiva prima Direct: marlune direct on");
    PostDirect("{\"enabled\":true}");
    // With Direct on, the URL's scheme is what gets refused.
    r = PostLocal("/api/bridge", "{\"url\":\"https://relay.invalid/x\"}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(JsonGetString(ParseJson(r.body), "error", ""),
              "L'URL del Bridge deve iniziare con wss:// (o ws:// per le prove).");
    // Turning the bridge off needs no URL.
    r = PostLocal("/api/bridge", "{\"enabled\":false}");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(JsonGetBool(ParseJson(r.body), "enabled", true));
    EXPECT_EQ(PostLocal("/api/bridge", "nope").status, 400);

    const std::string base = "http://127.0.0.1:" + std::to_string(loopbackPort_);
    // A GET with the token passes without an Origin header.
    r = Curl(ApiTokenHeader() + Quote(base + "/api/connections"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"connected\":0}");
    EXPECT_EQ(r.Header("cache-control"), "no-store");
    EXPECT_EQ(PostLocal("/api/activity", "{}").body, "{\"ok\":true}");
    EXPECT_EQ(PostLocal("/api/settings", "x").status, 400);
    // Valid JSON that is not an object is refused like text that does not parse.
    EXPECT_EQ(PostLocal("/api/direct", "[1]").status, 400);

    // Not from the PC itself: refused, over loopback and over Direct.
    r = Curl("-H 'Host: 127.0.0.1' " + Quote(base + "/api/connections"));
    EXPECT_EQ(r.status, 403);
    const int port = DirectAccess().Config().port;
    // A login that opens the status route over Direct does not open this one.
    r = GetDirect(port, "/api/connections", CreateLoginSession(true, true));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(JsonGetString(ParseJson(r.body), "error", ""), "Local access required.");
}

}  // namespace
}  // namespace marlune

// The relay client against the scripted relay (python3-websockets), over ws
// and over wss with a certificate authority of the test's own.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/bridge/bridge_client.h"
#include "core/bridge/bridge_config.h"
#include "host/bridge/bridge_session.h"
#include "core/bridge/bridge_status.h"
#include "host/bridge/relay_streams.h"
#include "core/json/json_value.h"
#include "core/prefs/device_identity.h"
#include "core/settings/settings_store.h"
#include "platform/fd/unique_fd.h"
#include "tests/host/bridge/relay_test_support.h"
#include "tests/core/settings/settings_fixture.h"
#include "tests/testing/test_ca.h"
#include "update/version/program_version.h"

namespace marlune {
namespace {

using testing_support::EchoServer;
using testing_support::EventValue;
using testing_support::ScriptedRelay;
using testing_support::WaitUntil;

// Fixture for a client that lives process-wide: its status, target port and timings are globals,
// so both SetUp and TearDown put them back and no test inherits another's. The settings come from
// a folder of the base fixture. A test's ScriptedRelay is a local, gone before TearDown runs, so
// the client may by then be trying to reconnect.
class RelayClientTest : public SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        ResetBridgeStatusForTesting();
        SetBridgeRelayTarget(0);
        SetBridgeTimings(BridgeTimings{});
    }
    void TearDown() override {
        // The client is stopped before anything else, because its thread still reads the timings
        // and writes the status and settings; reset first, they could be changed again, and the
        // settings folder must outlive it.
        StopBridgeClient();
        SetBridgeRelayTarget(0);
        SetBridgeTimings(BridgeTimings{});
        ResetBridgeStatusForTesting();
        SettingsFixture::TearDown();
    }

    // Saves the relay's URL, and beside it each member of an optional JSON object such as
    // {"hidden":true}. It only writes the settings: tests start or restart the client, or announce
    // the change, afterwards to make it take effect.
    void UseRelay(const std::string& url, const std::string& extra = "") {
        ASSERT_TRUE(SaveSettings([&](JsonValue& s) {
            JsonRef b = JsonSetObject(s, "bridge");
            JsonSetString(b, "url", url);
            if (!extra.empty()) {
                JsonValue more = ParseJson(extra);
                for (size_t i = 0; i < JsonElementCount(more); ++i) {
                    const std::string key(JsonMemberKeyAt(more, i));
                    // Writing the member out and parsing it again gives a value of its own, which
                    // does not lean on the parsed object it came from.
                    JsonSet(b, key.c_str(),
                            ParseJson(JsonToString(JsonMemberValueAt(more, i), false)));
                }
            }
        }));
    }
    // Points the client at the relay, starts it and waits for the welcome.
    bool StartRegistered(ScriptedRelay& relay) {
        UseRelay(relay.Url());
        StartBridgeClient();
        return WaitUntil(Connected);
    }
    static bool Connected() { return GetBridgeStatus().connected; }
    // Compares the whole text, so a test that waits on this also pins the exact wording shown to
    // the user.
    static bool ErrorIs(const std::string& text) { return GetBridgeStatus().error == text; }
};

TEST_F(RelayClientTest, HelloWelcomeAndTheIdentityStoredOnce) {
    ScriptedRelay relay;
    UseRelay(relay.Url(), R"({"enrollToken":"tok-123","hidden":true})");
    StartBridgeClient();
    const std::string connect = relay.WaitFor("connect ");
    EXPECT_EQ(EventValue(connect, "path"), "/__bridge/agent");
    EXPECT_EQ(EventValue(connect, "ua"), "Marlune-Bridge/" + program_version());
    // WaitFor returns the whole event line; the six characters of "hello=" are cut off to leave
    // the JSON.
    const std::string hello = relay.WaitFor("hello=").substr(6);
    JsonValue h = ParseJson(hello);
    ASSERT_TRUE(JsonIsObject(h)) << hello;
    const char* order[] = {"type",    "proto",  "deviceKey",  "name",
                           "version", "hidden", "enrollToken"};
    ASSERT_EQ(JsonElementCount(h), 7u) << hello;
    // Members are compared by position, not looked up by name, because the order is part of the
    // message. Seven in all also means that no seat was sent.
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(JsonMemberKeyAt(h, i), order[i]);
    }
    EXPECT_EQ(JsonGetString(h, "type", ""), "hello");
    EXPECT_EQ(JsonGetInt(h, "proto", 0), 1);
    EXPECT_EQ(JsonGetString(h, "deviceKey", "").size(), 64u);
    EXPECT_EQ(JsonGetString(h, "name", ""), computer_display_name());
    EXPECT_EQ(JsonGetString(h, "version", ""), program_version());
    EXPECT_TRUE(JsonGetBool(h, "hidden", false));
    EXPECT_EQ(JsonGetString(h, "enrollToken", ""), "tok-123");

    ASSERT_TRUE(WaitUntil(Connected));
    BridgeStatus status = GetBridgeStatus();
    EXPECT_EQ(status.id, "123456789");
    EXPECT_EQ(status.publicUrl, "http://127.0.0.1:" + std::to_string(relay.publicPort()) + "/");
    EXPECT_EQ(status.publicIp, "127.0.0.1");
    std::string id, url;
    EXPECT_TRUE(BridgeTicketIdentity(&id, &url));
    // The status can say connected before the identity has reached the file, so the file is polled
    // rather than read once.
    ASSERT_TRUE(WaitUntil([] {
        JsonValue s = LoadSettings();
        return JsonGetString(JsonGet(s, "bridge"), "id", "") == "123456789";
    }));
    JsonValue saved = LoadSettings();
    JsonRef bridge = JsonGet(saved, "bridge");
    EXPECT_EQ(JsonGetString(bridge, "publicUrl", ""), status.publicUrl);
    EXPECT_FALSE(JsonHasValue(JsonGet(bridge, "enrollToken")));  // used once

    // The same identity again, no token left: the file is not rewritten.
    struct stat before {};
    // Inode and modification time are compared together: a save that replaces the file changes the
    // first, a write in place changes the second.
    ASSERT_EQ(stat(MainPath().c_str(), &before), 0);
    RestartBridgeClient();
    const std::string again = relay.WaitFor("hello=").substr(6);
    EXPECT_FALSE(JsonHasValue(JsonGet(ParseJson(again), "enrollToken"))) << again;
    ASSERT_TRUE(WaitUntil(Connected));
    relay.Command("mute off");  // a round trip: the welcome has been handled
    struct stat after {};
    ASSERT_EQ(stat(MainPath().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(RelayClientTest, EveryFailureHasItsText) {
    BridgeTimings timings;
    timings.backoffFirstMs = 60000;  // each case starts on a restart only
    // Bounds the cases in which the relay accepts the connection but never welcomes the client, so
    // that "silent" ends after 300 ms.
    timings.registrationLimitMs = 300;
    timings.tickMs = 20;
    SetBridgeTimings(timings);
    ScriptedRelay relay;
    // Each case pairs what the relay does with its next connection and the exact error expected. A
    // refusal with a reason shows that reason after "Bridge: ", one without gets a general text.
    // The last four leave the relay's behaviour alone: they fail by path, by an empty host, by a
    // closed port and by name lookup.
    struct Case {
        std::string mode;  // empty: no relay command
        std::string url;
        std::string error;
    } cases[] = {
        {"reject device disabled", relay.Url(), "Bridge: device disabled"},
        {"reject", relay.Url(), "Registrazione rifiutata dal server Bridge"},
        {"binary", relay.Url(), "Il server Bridge non ha risposto alla registrazione"},
        {"close", relay.Url(), "Il server Bridge non ha risposto alla registrazione"},
        {"silent", relay.Url(), "Il server Bridge non ha risposto alla registrazione"},
        {"status 404", relay.Url(), "Il server Bridge ha risposto 404"},
        {"", "ws://127.0.0.1:" + std::to_string(relay.agentPort()) + "/other",
         "Il server Bridge ha risposto 404"},
        {"", "ws://", "URL del server Bridge non valido"},
        {"", "ws://127.0.0.1:1/__bridge/agent", "Impossibile collegarsi al server Bridge"},
        {"", "ws://no-such-host.invalid/__bridge/agent", "Nome del server Bridge non risolto"},
    };
    bool started = false;
    for (const Case& c : cases) {
        if (!c.mode.empty()) {
            // Must come before the start or restart below, as it applies to the next connection
            // the relay sees.
            relay.Command("next " + c.mode);
        }
        UseRelay(c.url);
        // Clears the error of the case before. "binary", "close" and "silent" share one text, so
        // without this the later ones would pass on the leftover.
        ResetBridgeStatusForTesting();
        if (!started) {
            StartBridgeClient();
            started = true;
        } else {
            RestartBridgeClient();
        }
        EXPECT_TRUE(WaitUntil([&] { return ErrorIs(c.error); }))
            << c.mode << " " << c.url << ": " << GetBridgeStatus().error;
        EXPECT_FALSE(Connected());
    }
}

TEST_F(RelayClientTest, PingsLivenessAndBackoffOnAFastClock) {
    // One second of the client's is 20 ms here.
    SetBridgeTimings(BridgeTimings{}.Scaled(50));
    ScriptedRelay relay;
    ASSERT_TRUE(StartRegistered(relay));
    // Pings every 25 "seconds" (500 ms); the relay answers each with its clock.
    ASSERT_FALSE(relay.WaitFor("ping", 2000).empty());
    ASSERT_FALSE(relay.WaitFor("ping", 2000).empty());

    // Silent for more than 75 "seconds": the host drops the connection and,
    // the session having lasted more than a "minute", reconnects after the
    // first backoff step.
    relay.Command("mute on");
    // Taken right after the second ping, so the last answer the client got is only a little older
    // than this moment.
    const auto muted = std::chrono::steady_clock::now();
    ASSERT_FALSE(relay.WaitFor("disconnect", 5000).empty());
    const auto dropped = std::chrono::steady_clock::now();
    // 75 "seconds" are 1500 ms on this clock. The client counts its silence from the last frame
    // received, slightly before `muted`, so the bound allows 100 ms less.
    EXPECT_GE(dropped - muted, std::chrono::milliseconds(1400));
    EXPECT_TRUE(WaitUntil([] { return ErrorIs("Connessione al server Bridge interrotta"); }, 2000));
    relay.Command("mute off");

    // Quick failures wait 1, 2, 4, ... "seconds", never more than 60.
    std::vector<int64_t> connects;
    const std::string first = relay.WaitFor("connect ", 3000);
    ASSERT_FALSE(first.empty());
    connects.push_back(std::stoll(EventValue(first, "t")));
    // All eight refusals are queued before the restart, so that no attempt in the series finds the
    // relay willing and resets the backoff.
    for (int i = 0; i < 8; ++i) {
        relay.Command("next reject");
    }
    RestartBridgeClient();  // starts the series afresh
    for (int i = 0; i < 8; ++i) {
        const std::string line = relay.WaitFor("connect ", 5000);
        ASSERT_FALSE(line.empty()) << i;
        connects.push_back(std::stoll(EventValue(line, "t")));
    }
    // The waits 1, 2, 4, 8, 16, 32 and 60 "seconds" divided by 50; the last would be 64 but for
    // the cap.
    const int64_t expected[] = {20, 40, 80, 160, 320, 640, 1200};
    for (size_t i = 0; i < 7; ++i) {
        // connects[0] is the reconnection after the silence and connects[1] the restart's first
        // attempt. The gap between those two is no backoff, so the first one measured is
        // connects[2] - connects[1], expected near 20 ms.
        const int64_t gap = connects[i + 2] - connects[i + 1];
        EXPECT_GE(gap, expected[i] * 9 / 10) << "gap " << i;
        // The lower bound is the real check, with 10% of slack; the extra second above only allows
        // for a busy machine.
        EXPECT_LT(gap, expected[i] + 1000) << "gap " << i;
    }
}

TEST_F(RelayClientTest, AHungRelayIsCutOffAtTheSocket) {
    // The relay reads and sends nothing more, not even the answer to the
    // close: the keepalive shuts the connection down under the blocked
    // receive, and the client connects again.
    SetBridgeTimings(BridgeTimings{}.Scaled(50));
    ScriptedRelay relay;
    ASSERT_TRUE(StartRegistered(relay));
    relay.Command("mute off");
    relay.Command("freeze");
    EXPECT_TRUE(WaitUntil([] { return ErrorIs("Connessione al server Bridge interrotta"); }, 8000))
        << GetBridgeStatus().error;
    relay.Command("mute off");
    // A fresh hello proves a second connection was made, which the status alone would not show.
    EXPECT_FALSE(relay.WaitFor("hello=", 8000).empty());
    EXPECT_TRUE(WaitUntil(Connected, 8000));
}

TEST_F(RelayClientTest, StreamsCarryBytesBothWaysWithinTheirWindows) {
    EchoServer echo;
    SetBridgeRelayTarget(echo.port());
    ScriptedRelay relay;
    ASSERT_TRUE(StartRegistered(relay));
    relay.Command("forwarded off");

    // Twenty times the 256 KiB window, so the transfer can finish only if credit keeps being
    // granted in both directions.
    constexpr size_t kBytes = 5 * 1024 * 1024;
    std::string data(kBytes, '\0');
    // A fixed seed gives the same bytes on every run, and random content reveals lost or swapped
    // chunks that a uniform fill would hide.
    std::mt19937 random(7);
    std::generate(data.begin(), data.end(), [&] { return static_cast<char>(random()); });
    platform::UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(relay.publicPort()));
    ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Sending needs its own thread: the echo comes back while data is still going out, and if
    // nobody read it the windows and socket buffers would fill and both directions would stall.
    std::thread writer([&] {
        for (size_t sent = 0; sent < data.size();) {
            // MSG_NOSIGNAL turns a connection closed by the other end into an error return;
            // otherwise SIGPIPE would kill the whole test process.
            const ssize_t n =
                send(client.Get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<size_t>(n);
        }
    });
    std::string echoed;
    char buffer[65536];
    while (echoed.size() < kBytes) {
        const ssize_t n = recv(client.Get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        echoed.append(buffer, static_cast<size_t>(n));
    }
    // Joined before the first ASSERT below, since that returns from the test on failure and
    // destroying a joinable thread terminates the program.
    writer.join();
    ASSERT_EQ(echoed.size(), kBytes);
    // Compared as a bool so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(echoed == data);

    // While the stream lives, its loopback connection counts as relayed.
    ASSERT_EQ(echo.peerPorts().size(), 1u);
    const int relayedPort = echo.peerPorts()[0];
    EXPECT_TRUE(IsBridgeRelayConnection("127.0.0.1", relayedPort));
    // Address and port must both match: the same port on another loopback address is not a relayed
    // connection.
    EXPECT_FALSE(IsBridgeRelayConnection("127.0.0.2", relayedPort));

    // The last credits may still be on their way when the echo is back.
    std::string report;
    // Every round asks for a new report and reads on to its "done" line, so that the next round
    // does not pick up leftovers of this one.
    ASSERT_TRUE(WaitUntil([&] {
        relay.Send("report");
        report = relay.WaitFor("stream ");
        relay.WaitFor("done ");
        return EventValue(report, "hostCredit") == std::to_string(kBytes);
    })) << report;
    client.Reset();
    report = relay.WaitFor("stream ");
    // Both sides' totals must come to 5242880: each byte sent was matched by credit from its
    // receiver, and none was lost or counted twice.
    EXPECT_EQ(EventValue(report, "relaySent"), std::to_string(kBytes)) << report;
    EXPECT_EQ(EventValue(report, "hostCredit"), std::to_string(kBytes)) << report;
    EXPECT_EQ(EventValue(report, "hostSent"), std::to_string(kBytes)) << report;
    EXPECT_EQ(EventValue(report, "relayCredit"), std::to_string(kBytes)) << report;
    EXPECT_EQ(EventValue(report, "violation"), "0") << report;
    // The port has to be forgotten once the stream ends, because the system may give it to an
    // ordinary local connection later.
    EXPECT_TRUE(WaitUntil([&] { return !IsBridgeRelayConnection("127.0.0.1", relayedPort); }));
}

TEST_F(RelayClientTest, OpensAreAnsweredOrRefused) {
    EchoServer echo;
    ScriptedRelay relay;
    ASSERT_TRUE(StartRegistered(relay));

    // No Direct listener.
    relay.Command("open 5");
    std::string line = relay.WaitFor("frame ");
    EXPECT_EQ(EventValue(line, "type"), "3") << line;
    // The length counts the payload only, without the five-byte header: "Direct non attivo" is 17
    // bytes, with no terminator.
    EXPECT_EQ(EventValue(line, "len"), "17") << line;
    EXPECT_EQ(EventValue(line, "reason"), "Direct non attivo") << line;

    // Nothing listens on the target port.
    {
        platform::UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Port 0 lets the kernel choose a free one. As the socket is bound but never listens,
        // connecting to it is refused, and holding it open until the answer has come keeps other
        // programs off that port.
        bind(probe.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&a), &len);
        SetBridgeRelayTarget(ntohs(a.sin_port));  // bound, not listening
        relay.Command("open 6");
        line = relay.WaitFor("frame ");
    }
    EXPECT_EQ(EventValue(line, "reason"), "server locale non raggiungibile") << line;
    EXPECT_EQ(EventValue(line, "len"), "31") << line;

    // A repeated id is ignored.
    SetBridgeRelayTarget(echo.port());
    relay.Command("open 7");
    line = relay.WaitFor("frame ");
    EXPECT_EQ(EventValue(line, "type"), "2") << line;
    // Waits for the accept itself, so that the count compared after the repeated open starts from
    // a settled 1.
    ASSERT_TRUE(WaitUntil([&] { return echo.accepted() == 1; }));
    relay.Command("open 7");
    relay.Command("clock 1");  // a round trip behind the second open
    // That nothing happens can only be shown by waiting: a wrongly opened second connection gets
    // time to reach the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(echo.accepted(), 1);
    relay.Command("closeall");

    // 48 streams at once, the 49th refused; after one closes a new one works.
    relay.Command("openmany 49");
    int connected = 0, refused = 0;
    std::string reason;
    // The answers may arrive in any order, so they are tallied by type (2 connected, 3 refused)
    // and not matched to stream ids.
    for (int i = 0; i < 49; ++i) {
        line = relay.WaitFor("frame ");
        if (EventValue(line, "type") == "2") {
            ++connected;
        } else if (EventValue(line, "type") == "3") {
            ++refused;
            reason = EventValue(line, "reason");
        }
    }
    EXPECT_EQ(connected, 48);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(reason, "troppe connessioni");
    relay.Command("closeall");
    // Shows that closing streams gives their places back; if it did not, this open would be
    // refused as the 49th was.
    relay.Command("openmany 1");
    EXPECT_EQ(EventValue(relay.WaitFor("frame "), "type"), "2");
    relay.Command("closeall");
}

// The local server must see a relay stream as relayed the moment it accepts
// it (it admits connections by that, before any byte flows), not only once
// the stream's connector has come back from connect().
TEST_F(RelayClientTest, StreamsAreKnownAsRelayedWhenTheServerAccepts) {
    platform::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.Get(), 64), 0);
    getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);

    // As many streams as the client allows at once, so that many connectors race with the acceptor
    // and yet none is refused.
    constexpr int kStreams = 48;
    std::atomic<int> accepted{0};
    std::atomic<int> relayedAtAccept{0};
    std::mutex heldMutex;
    std::vector<platform::UniqueFd> held;
    // Stands in for the local server. It asks about the peer's port straight after accept4, the
    // earliest moment a server could, and runs until accept4 fails.
    std::thread acceptor([&] {
        for (;;) {
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            const int fd = accept4(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                   SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            // Counted before `accepted`, so once that reaches 48 the relayed count is final too.
            if (IsBridgeRelayConnection("127.0.0.1", ntohs(peer.sin_port))) {
                ++relayedAtAccept;
            }
            ++accepted;
            std::lock_guard<std::mutex> lock(heldMutex);
            // Keeps the accepted socket open; closing it here would end the stream while others
            // are still being opened.
            held.emplace_back(fd);
        }
    });

    ScriptedRelay relay;
    // Kept in a variable and asserted only after the join: an ASSERT at this point would leave the
    // function with the acceptor thread still running.
    const bool registered = StartRegistered(relay);
    if (registered) {
        SetBridgeRelayTarget(ntohs(address.sin_port));
        relay.Command("openmany 48");
        for (int i = 0; i < kStreams; ++i) {
            EXPECT_EQ(EventValue(relay.WaitFor("frame "), "type"), "2");
        }
        EXPECT_TRUE(WaitUntil([&] { return accepted.load() == kStreams; }));
    }
    // On Linux, shutting down a listening socket wakes a thread blocked in accept4, which then
    // fails and ends the loop; without this the join would wait forever.
    shutdown(listener.Get(), SHUT_RDWR);
    acceptor.join();
    ASSERT_TRUE(registered);
    EXPECT_EQ(accepted.load(), kStreams);
    EXPECT_EQ(relayedAtAccept.load(), kStreams);
    relay.Command("closeall");
}

TEST_F(RelayClientTest, ARelayBeyondItsWindowLosesTheStream) {
    // A local server that reads nothing: whatever the relay sends beyond the
    // 256 KiB window piles up in the stream's queue.
    EchoServer sink(true);
    SetBridgeRelayTarget(sink.port());
    ScriptedRelay relay;
    ASSERT_TRUE(StartRegistered(relay));
    // Exactly one window, 256 * 1024 bytes: the relay may send this much without any credit, so
    // the stream must stay open.
    relay.Command("flood 262144");
    EXPECT_EQ(EventValue(relay.WaitFor("flood "), "closed"), "0");
    // 32 windows more. The socket buffers towards the server can absorb part of a flood, so the
    // amount is far above the limit to be sure of overrunning it.
    relay.Command("flood 8388608");
    EXPECT_EQ(EventValue(relay.WaitFor("flood "), "closed"), "1");
}

TEST_F(RelayClientTest, RelayClockFramesOfThirteenBytesOnly) {
    ScriptedRelay relay;
    // Set before the client registers, so the first clock reading comes from the welcome. The
    // relay's times are in milliseconds and RelayNow is in seconds: 1000000000000 gives
    // 1000000000.
    relay.Command("time 1000000000000");
    ASSERT_TRUE(StartRegistered(relay));
    EXPECT_NEAR(static_cast<double>(RelayNow()), 1000000000.0, 5);
    relay.Command("clock 2000000000000");
    // The reading keeps running after the frame is handled, hence a lower bound here and a
    // tolerance of 5 seconds in the other checks.
    EXPECT_TRUE(WaitUntil([] { return RelayNow() >= 2000000000; }));
    // A full clock frame is the five-byte header plus eight bytes of time. One of twelve bytes
    // must leave the clock as it was.
    relay.Command("clock12");
    relay.Command("clock 2000000000000");
    EXPECT_NEAR(static_cast<double>(RelayNow()), 2000000000.0, 5);
}

TEST_F(RelayClientTest, TeardownClosesStreamsWithoutTellingTheRelay) {
    EchoServer echo;
    SetBridgeRelayTarget(echo.port());
    ScriptedRelay relay;
    ASSERT_TRUE(StartRegistered(relay));
    relay.Command("openmany 3");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(EventValue(relay.WaitFor("frame "), "type"), "2");
    }
    RestartBridgeClient();
    for (;;) {
        // Reads every line in turn, because WaitFor passes over lines that do not match and would
        // hide an unwanted frame. An empty line means that nothing came in time, and the assertion
        // then ends the loop.
        const std::string line = relay.ReadLine(10000);
        ASSERT_FALSE(line.empty());
        if (line == "disconnect") {
            break;
        }
        // rfind with position 0 tests for a prefix: no frame of type 6 may reach the relay before
        // the connection goes.
        EXPECT_NE(line.rfind("frame type=6", 0), 0u) << line;
    }
    EXPECT_TRUE(WaitUntil(Connected));
}

TEST_F(RelayClientTest, ActivityVisibilityAndTheirTiming) {
    BridgeTimings timings;
    // Short enough to wait out in a test, long enough that the second call below surely falls
    // within it.
    timings.activityIntervalMs = 600;
    SetBridgeTimings(timings);
    ScriptedRelay relay;
    UseRelay(relay.Url());
    BridgeSendActivity();  // not registered: sent right after the welcome
    StartBridgeClient();
    EXPECT_EQ(relay.WaitFor("text="), "text={\"type\":\"activity\"}");
    BridgeSendActivity();  // within the interval: nothing
    const auto sent = std::chrono::steady_clock::now();
    // `sent` is taken after the first activity went out, so 650 ms from it lies beyond the 600 ms
    // interval.
    ASSERT_TRUE(WaitUntil(
        [&] { return std::chrono::steady_clock::now() - sent > std::chrono::milliseconds(650); }));
    BridgeSendActivity();
    EXPECT_EQ(relay.WaitFor("text="), "text={\"type\":\"activity\"}");

    // The hidden flag changes: the relay hears it once.
    UseRelay(relay.Url(), R"({"hidden":true})");
    // The setting is saved first, as the announcement takes its value from there. The second call
    // finds nothing new to tell.
    BridgeAnnounceHidden();
    BridgeAnnounceHidden();
    EXPECT_EQ(relay.WaitFor("text="), "text={\"type\":\"visibility\",\"hidden\":true}");
    relay.Command("clock 1");  // a round trip: a second message would be here by now
    UseRelay(relay.Url(), R"({"hidden":false})");
    BridgeAnnounceHidden();
    // Nothing was sent in between: the next text is this one.
    EXPECT_EQ(relay.WaitFor("text="), "text={\"type\":\"visibility\",\"hidden\":false}");
}

class SecureRelayTest : public RelayClientTest {};

TEST_F(SecureRelayTest, WssChecksTheCertificateAndItsName) {
    const testing_support::TestCa ca = testing_support::MakeTestCa(dir_ / "ca");
    ASSERT_TRUE(ca.ok);
    ScriptedRelay relay({"--cert", ca.serverCert, "--key", ca.serverKey});
    // Not trusted without the authority.
    UseRelay(relay.Url("wss"));
    StartBridgeClient();
    // No caFile is configured here, so the test's own authority is unknown to the client and the
    // handshake fails.
    EXPECT_TRUE(WaitUntil([] { return ErrorIs("Certificato TLS del server Bridge non valido"); }));
    // Trusted with it, under either name the certificate carries.
    UseRelay(relay.Url("wss"), "{\"caFile\":\"" + ca.caCert + "\"}");
    // A restart makes the client connect again with the authority just saved.
    RestartBridgeClient();
    EXPECT_TRUE(WaitUntil(Connected)) << GetBridgeStatus().error;
    UseRelay(relay.Url("wss", "localhost"), "{\"caFile\":\"" + ca.caCert + "\"}");
    RestartBridgeClient();
    // The client is still connected from the step before, so without first seeing that connection
    // end, the next wait could succeed on the old one.
    relay.WaitFor("disconnect");
    EXPECT_TRUE(WaitUntil(Connected)) << GetBridgeStatus().error;
}

TEST_F(SecureRelayTest, ACertificateForAnotherNameIsRefused) {
    // The certificate names only elsewhere.example. Its authority is configured as trusted below,
    // so the name is the one thing left to refuse, and the user sees the same text as for an
    // unknown authority.
    const testing_support::TestCa ca =
        testing_support::MakeTestCa(dir_ / "ca", "DNS:elsewhere.example");
    ASSERT_TRUE(ca.ok);
    ScriptedRelay relay({"--cert", ca.serverCert, "--key", ca.serverKey});
    UseRelay(relay.Url("wss"), "{\"caFile\":\"" + ca.caCert + "\"}");
    StartBridgeClient();
    EXPECT_TRUE(WaitUntil([] { return ErrorIs("Certificato TLS del server Bridge non valido"); }))
        << GetBridgeStatus().error;
}

}  // namespace
}  // namespace marlune

// The engine against headless chromium: the harness page connects through
// the peer, its data channels open and echo (also through a forwarder that
// loses, delays and reorders them), and closing the page reports the end of
// the connection once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/rtc/peer/page_session.h"
#include "tests/rtc/peer/peer_harness.h"
#include "tests/rtc/peer/udp_forwarder.h"

namespace marlune {

namespace {

using nlohmann::json;

struct Network {
    const char* name;
    const char* address;      // what our answer announces
    bool literal_candidates;  // the browser's multicast-DNS names switched off
};

void PrintTo(const Network& n, std::ostream* os) {
    *os << n.name;
}

const Network kNetworks[] = {
    {"ipv4_mdns", "127.0.0.1", false},
    {"ipv4_literal", "127.0.0.1", true},
    {"ipv6_mdns", "::1", false},
    {"ipv6_literal", "::1", true},
};

// small_count messages of varied sizes, one of 64 KiB and one of the
// negotiated maximum.
std::vector<size_t> EchoSizes(size_t small_count, size_t max_size) {
    std::vector<size_t> sizes;
    for (size_t i = 0; i < small_count; i++) {
        sizes.push_back(1 + (i * 397) % 3000);
    }
    sizes.push_back(65536);
    sizes.push_back(max_size);
    return sizes;
}

class PeerBrowser : public testing::TestWithParam<Network> {
  protected:
    void SetUp() override {
        std::string why = PageSession::Prepare();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        ASSERT_EQ(harness_.Start({GetParam().address}), "");
        std::vector<std::string> flags;
        if (GetParam().literal_candidates) {
            flags.push_back("--disable-features=WebRtcHideLocalIpsWithMdns");
        }
        ASSERT_EQ(page_.Open(harness_.Url(), flags), "");
    }

    json Eval(const std::string& expression) { return page_.Eval(expression); }

    PeerHarness harness_;
    PageSession page_;
};

TEST_P(PeerBrowser, DataChannelsOpenEchoAndCloseOnce) {
    json connected = Eval("connect()");
    ASSERT_EQ(harness_.accept_result(), 0);
    ASSERT_EQ(connected.value("connection", ""), "connected") << connected.dump();
    EXPECT_EQ(connected.value("input", ""), "open");
    EXPECT_EQ(connected.value("mouse", ""), "open");
    ASSERT_TRUE(harness_.WaitFor(
        [](const PeerHarness::Events& e) { return e.connected == 1 && e.opened.size() == 2; },
        10000));
    auto events = harness_.events();
    EXPECT_EQ(events.opened, (std::vector<std::string>{"input", "mouse"}));

    size_t max_size = connected.value("maxMessageSize", 0);
    ASSERT_GE(max_size, 65536u);
    json echoed = Eval("echo(" + json(EchoSizes(98, max_size)).dump() + ")");
    EXPECT_EQ(echoed.value("matched", 0), 100) << echoed.dump();
    EXPECT_EQ(harness_.events().echo_failures, 0);

    json stats = Eval("stats()");
    EXPECT_EQ(stats.value("dtlsState", ""), "connected");
    EXPECT_FALSE(stats.value("dtlsCipher", "").empty()) << stats.dump();
    EXPECT_EQ(stats.value("srtpCipher", ""), "SRTP_AES128_CM_HMAC_SHA1_80");
    RtcPeerStats ours;
    rtc_peer_get_stats(harness_.peer(), &ours);
    EXPECT_EQ(ours.media_ready, 1);
    EXPECT_EQ(ours.sctp_established, 1);
    EXPECT_EQ(ours.datachannel_open, 1);
    // The round trip comes from our own checks on the selected path; once ICE
    // is connected they go out every 5 s, so the first sample can take that long.
    for (int i = 0; i < 80 && !(ours.rtt_ms > 0.0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rtc_peer_get_stats(harness_.peer(), &ours);
    }
    EXPECT_GT(ours.rtt_ms, 0.0);

    // Closing the page ends the connection: on_closed fires once, and the
    // harness destroys the peer inside it.
    EXPECT_TRUE(page_.Close());
    EXPECT_TRUE(harness_.WaitFor([](const PeerHarness::Events& e) { return e.closed > 0; }, 45000));
    EXPECT_EQ(harness_.events().closed, 1);
    EXPECT_EQ(harness_.peer(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Networks, PeerBrowser, testing::ValuesIn(kNetworks),
                         [](const testing::TestParamInfo<Network>& info) {
                             return std::string(info.param.name);
                         });

// The data channels' records lost, delayed and reordered both ways, from
// the start of the association: both sides' retransmissions repair it, and
// "input" echoes every message whole and in order.
TEST(PeerBrowserBadNetwork, InputEchoesThroughLossDelayAndReordering) {
    std::string why = PageSession::Prepare();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    UdpForwarder forwarder;
    UdpForwarder::RecordRule rule;
    rule.drop_percent = 5;
    rule.delay_ms = 10;
    rule.reorder_percent = 10;
    rule.reorder_ms = 25;
    forwarder.ImpairRecords(rule);
    PeerHarness harness;
    harness.relay = [&forwarder](uint16_t port) { return forwarder.Start(port); };
    ASSERT_EQ(harness.Start({"127.0.0.1"}), "");
    PageSession page;
    ASSERT_EQ(page.Open(harness.Url()), "");

    json connected = page.Eval("connect()");
    ASSERT_EQ(connected.value("connection", ""), "connected") << connected.dump();
    ASSERT_EQ(connected.value("input", ""), "open") << connected.dump();
    size_t max_size = connected.value("maxMessageSize", 0);
    ASSERT_GE(max_size, 65536u);
    std::vector<size_t> sizes = EchoSizes(28, max_size);
    json echoed = page.Eval("echo(" + json(sizes).dump() + ")");
    EXPECT_EQ(echoed.value("matched", 0), static_cast<int>(sizes.size())) << echoed.dump();
    EXPECT_EQ(harness.events().echo_failures, 0);
    EXPECT_GT(forwarder.records_dropped(), 0u);
    EXPECT_GT(forwarder.records_reordered(), 0u);
}

}  // namespace

}  // namespace marlune

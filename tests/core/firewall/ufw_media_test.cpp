// A viewer through the host's firewall, end to end: headless chromium in the
// peer namespace loads its page from the Direct port of a host namespace
// whose ufw denies every incoming connection it has no rule for. Chromium
// offers only multicast-DNS names for its host candidates, which the engine
// does not resolve, so the host has no address to check towards: it learns
// the browser's address from the browser's own checks, and those reach the
// media socket only through the media rule. With it ICE completes and the
// browser decodes our video; with the Direct port's rules alone it never
// does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/direct/direct_config.h"
#include "core/filesystem/process_helpers.h"
#include "core/firewall/firewall_policy.h"
#include "core/firewall/firewall_rules.h"
#include "rtc/peer/rtc_peer_internal.h"
#include "tests/core/firewall/ufw_namespace.h"
#include "tests/rtc/peer/h264_clip.h"
#include "tests/rtc/peer/page_session.h"
#include "tests/rtc/peer/peer_harness.h"

namespace marlune {
namespace {

using nlohmann::json;
using testing_support::kUfwHostAddress;

constexpr int kFrames = 60;  // 2 s at 30 frames per second
// ICE over a veth pair completes well within a second; a run that has not
// connected after this long never will.
constexpr int kConnectWaitMs = 15000;

enum class Rules { kAll, kDirectPortOnly };

// The browser's candidate addresses in its offer.
std::vector<std::string> CandidateAddresses(const std::string& sdp) {
    std::vector<std::string> addresses;
    std::istringstream lines(sdp);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("a=candidate:", 0) != 0)
            continue;
        // foundation component transport priority address port "typ" type
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; i++) {
        }
        addresses.push_back(field);
    }
    return addresses;
}

class UfwMedia : public testing::Test {
  protected:
    void SetUp() override {
        for (const std::string& why :
             {testing_support::UfwUnavailable(), BrowserPeer::Unavailable()})
            if (!why.empty())
                GTEST_SKIP() << why;
        ASSERT_TRUE(ns_.ok) << "could not make the namespaces";
        ASSERT_TRUE(config_.ok) << "could not copy ufw's configuration";
        own_namespace_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(own_namespace_, 0);
        std::string error;
        clip_format_.frames = kFrames;
        clip_ = MakeH264Clip(clip_format_, &error);
        ASSERT_EQ(error, "");
        DirectConfig direct;
        direct.port = kDefaultDirectPort;
        media_ = DirectMediaPorts(direct);
    }

    void TearDown() override {
        if (own_namespace_ >= 0) {
            EXPECT_EQ(setns(own_namespace_, CLONE_NEWNET), 0);
            close(own_namespace_);
        }
    }

    // The host's rules in the host namespace's ufw, made in a child process
    // that has the private configuration mounted; the iptables rules stay in
    // the namespace after it exits.
    std::string OpenFirewall(Rules rules) {
        return testing_support::InChildProcess([&]() -> std::string {
            if (std::string failed = testing_support::EnterDenyByDefaultUfw(ns_.host, config_);
                !failed.empty())
                return failed;
            if (!FirewallRules(OpenFirewallPolicy, IsProcessElevated)
                     .Ensure(kDefaultDirectPort, media_, nullptr))
                return "ensure";
            if (rules == Rules::kAll)
                return "";
            // What the host opened before it had a media range.
            std::unique_ptr<FirewallPolicy> policy = OpenFirewallPolicy();
            FirewallRule media;
            return policy && policy->Item(kFirewallMediaRuleName, &media) && policy->Remove(media)
                       ? ""
                       : "remove the media rule";
        });
    }

    // The host's page and peer in the host namespace (the harness's threads
    // start there), chromium in the peer namespace, and the page's offer
    // answered; connected_ holds what the page saw.
    void Connect(Rules rules) {
        ASSERT_EQ(OpenFirewall(rules), "");
        ASSERT_TRUE(testing_support::EnterNetworkNamespace(ns_.host));
        harness_.destroy_on_closed = false;
        harness_.media_port_first = media_.first;
        harness_.media_port_count = media_.count;
        ASSERT_EQ(harness_.Start({kUfwHostAddress}, kUfwHostAddress, kDefaultDirectPort), "");
        ASSERT_TRUE(testing_support::EnterNetworkNamespace(ns_.peer));
        ASSERT_EQ(page_.Open(harness_.Url()), "");
        connected_ =
            page_.Eval("connect({audio: false, waitMs: " + std::to_string(kConnectWaitMs) + "})");
        ASSERT_EQ(harness_.accept_result(), 0) << connected_.dump();
        const std::vector<std::string> candidates = CandidateAddresses(harness_.offer());
        ASSERT_FALSE(candidates.empty()) << harness_.offer();
        for (const std::string& address : candidates)
            EXPECT_TRUE(address.ends_with(".local")) << address << " in\n" << harness_.offer();
    }

    // The clip in real time, from RTP timestamp 0.
    void SendClip(RtcPeer* peer) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < clip_.size(); i++) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / 30));
            RtcVideoFrame frame = {};
            frame.data = clip_[i].data.data();
            frame.size = clip_[i].data.size();
            frame.rtp_timestamp = static_cast<uint32_t>(i * 3000);
            frame.key_frame = clip_[i].key;
            EXPECT_GT(rtc_peer_send_video(peer, &frame), 0) << "frame " << i;
        }
    }

    testing_support::NamespacePair ns_{"m"};
    testing_support::UfwConfigCopy config_;
    int own_namespace_ = -1;
    MediaPortRange media_;
    ClipFormat clip_format_;
    std::vector<AccessUnit> clip_;
    PeerHarness harness_;
    PageSession page_;
    json connected_;
};

TEST_F(UfwMedia, TheBrowsersChecksComeInThroughTheMediaRuleAndItsVideoIsDecoded) {
    ASSERT_NO_FATAL_FAILURE(Connect(Rules::kAll));
    ASSERT_EQ(connected_.value("connection", ""), "connected") << connected_.dump();
    ASSERT_TRUE(
        harness_.WaitFor([](const PeerHarness::Events& e) { return e.connected == 1; }, 10000));
    RtcPeer* peer = harness_.peer();
    ASSERT_NE(peer, nullptr);
    EXPECT_GE(peer->local_port, media_.first);
    EXPECT_LT(peer->local_port, media_.first + media_.count);

    SendClip(peer);
    json stats = page_.SettledStats();
    ASSERT_TRUE(stats["video"].is_object()) << stats.dump();
    EXPECT_GT(stats["video"].value("framesDecoded", 0L), 0) << stats["video"].dump();
    EXPECT_EQ(stats["video"].value("frameWidth", 0), clip_format_.width);
}

TEST_F(UfwMedia, WithTheDirectPortsRulesAloneTheBrowsersChecksNeverArrive) {
    ASSERT_NO_FATAL_FAILURE(Connect(Rules::kDirectPortOnly));
    EXPECT_NE(connected_.value("connection", ""), "connected") << connected_.dump();
    EXPECT_EQ(harness_.events().connected, 0);
    // The browser did check towards our media socket: nothing came back.
    json checks = page_.Eval(
        "(async () => { const c = { sent: 0, answered: 0 };"
        " (await window.pc.getStats()).forEach((s) => { if (s.type === 'candidate-pair') {"
        " c.sent += s.requestsSent || 0; c.answered += s.responsesReceived || 0; } });"
        " return c; })()");
    EXPECT_GT(checks.value("sent", 0), 0) << checks.dump();
    EXPECT_EQ(checks.value("answered", -1), 0) << checks.dump();
}

}  // namespace
}  // namespace marlune

// Live tests against headless chromium: our answer to its own offer is
// accepted by setRemoteDescription, and its ICE checks and ours succeed on
// the path the answer announces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "rtc/ice/rtc_ice_agent.h"
#include "rtc/platform/rtc_platform.h"
#include "rtc/sdp/sdp_answer.h"
#include "rtc/sdp/sdp_offer.h"
#include "tests/rtc/sdp/browser_peer.h"

namespace marlune {

namespace {

using nlohmann::json;

// Binds to port 0 on the browser peer's address, so the kernel picks a free port. If socket or
// bind fails, port() stays 0, and the tests assert on that before they use the descriptor.
class UdpSocket {
  public:
    UdpSocket() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, BrowserPeer::kAddress, &a.sin_addr);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            socklen_t len = sizeof a;
            // Reads the address back because only the kernel knows which port it gave. The answer
            // has to announce this number, or the browser would send its checks elsewhere.
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin_port);
        }
    }
    ~UdpSocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Local ICE credentials and a well-formed certificate fingerprint.
struct LocalSide {
    char ufrag[9];
    char pwd[25];
    std::string fingerprint;
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and does not
    // compile in a constructor.
    LocalSide() {
        EXPECT_EQ(rtc_random_token(ufrag, 8), 0);
        EXPECT_EQ(rtc_random_token(pwd, 24), 0);
        uint8_t digest[32];
        EXPECT_EQ(rtc_random(digest, sizeof digest), 0);
        // Bytes 0A and FF become "0A:FF": no colon before the first pair. 32 pairs and 31 colons
        // make 95 characters. The digest is random and belongs to no certificate, which is enough
        // while no test completes a DTLS handshake.
        for (int i = 0; i < 32; i++) {
            char hex[4];
            snprintf(hex, sizeof hex, "%s%02X", i ? ":" : "", digest[i]);
            fingerprint += hex;
        }
    }
};

class BrowserTest : public testing::Test {
  protected:
    // The namespace is entered only if the browser is available, and before it is started. A
    // reason from either step skips the test instead of failing it, and the skip returns before
    // Start().
    void SetUp() override {
        std::string why = BrowserPeer::Unavailable();
        if (why.empty()) {
            why = BrowserPeer::EnterNamespace();
        }
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        ASSERT_EQ(peer_.Start(), "");
    }

    // Gets an offer, parses it and writes our answer for sock's port.
    std::string Answer(bool audio, bool datachannel, bool answer_audio, const LocalSide& local,
                       uint16_t port, SdpOffer* offer) {
        // If the reply has no offer, text becomes empty, and the failed expectations show the
        // reply instead of value() throwing.
        json reply = peer_.Call({{"cmd", "offer"}, {"audio", audio}, {"datachannel", datachannel}});
        EXPECT_TRUE(reply.contains("offer")) << reply.dump();
        std::string text = reply.value("offer", "");
        EXPECT_EQ(rtc_sdp_parse_offer(text.c_str(), nullptr, offer), 0) << text;
        const char* addresses[] = {BrowserPeer::kAddress};
        SdpAnswerParams p = {};
        // The parameters hold raw pointers into offer, local and the address array, so all of them
        // must outlive the write call below.
        p.offer = offer;
        p.ufrag = local.ufrag;
        p.pwd = local.pwd;
        p.fingerprint = local.fingerprint.c_str();
        p.dtls_role = 1;
        p.video_ssrc = 0x10203040;
        p.rtx_ssrc = 0x50607080;
        p.audio_ssrc = 0x0A0B0C0D;
        // Independent of what was offered: one case sets it although the offer has no audio, and
        // another clears it although audio was offered. The data channel is enabled even when the
        // offer has none.
        p.audio = answer_audio;
        p.datachannel = 1;
        p.session_version = 2;
        p.port = port;
        p.addresses = addresses;
        p.address_count = 1;
        char buf[16384];
        EXPECT_EQ(rtc_sdp_write_answer(&p, buf, sizeof buf), 0);
        return buf;
    }

    BrowserPeer peer_;
};

struct AcceptCase {
    const char* name;
    bool audio;
    bool datachannel;
    bool answer_audio;
    // Empty where no audio is offered; the comparison runs only for an audio transceiver.
    const char* audio_direction;  // the browser's view of the audio transceiver
};

class AnswerAcceptedTest : public BrowserTest, public testing::WithParamInterface<AcceptCase> {};

TEST_P(AnswerAcceptedTest, SetRemoteDescriptionTakesIt) {
    const AcceptCase& c = GetParam();
    UdpSocket sock;
    ASSERT_GT(sock.port(), 0);
    LocalSide local;
    SdpOffer offer;
    std::string answer = Answer(c.audio, c.datachannel, c.answer_audio, local, sock.port(), &offer);
    json reply = peer_.Call({{"cmd", "answer"}, {"sdp", answer}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump() << "\n" << answer;
    EXPECT_EQ(reply.value("signalingState", ""), "stable");
    bool saw_video = false;
    for (const auto& t : reply["directions"]) {
        std::string kind = t[1].get<std::string>();
        // A direction that is not a string, such as null, becomes "" and fails the comparison
        // instead of throwing.
        std::string dir = t[2].is_string() ? t[2].get<std::string>() : "";
        if (kind == "video") {
            saw_video = true;
            EXPECT_EQ(dir, "recvonly");  // we send, the browser receives
        } else if (kind == "audio") {
            EXPECT_EQ(dir, c.audio_direction);
        }
    }
    // Without this an empty directions list would pass, since the loop would check nothing.
    EXPECT_TRUE(saw_video) << reply.dump();
}

INSTANTIATE_TEST_SUITE_P(Chromium, AnswerAcceptedTest,
                         testing::Values(AcceptCase{"VideoAndDataChannel", false, true, true, ""},
                                         AcceptCase{"VideoAudioDataChannel", true, true, true,
                                                    "recvonly"},
                                         AcceptCase{"VideoAndAudio", true, false, true, "recvonly"},
                                         AcceptCase{"AudioRejected", true, true, false, "stopped"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both directions of connectivity checks with the browser: its requests
// pass our validation and get our answers, and our requests get answers
// that pass it, until the browser itself reports ICE as connected.
TEST_F(BrowserTest, ConnectivityChecksSucceedBothWays) {
    UdpSocket sock;
    ASSERT_GT(sock.port(), 0);
    LocalSide local;
    SdpOffer offer;
    std::string answer = Answer(true, true, true, local, sock.port(), &offer);

    RtcIceAgent agent;
    RtcIceCallbacks cb = {};
    int fd = sock.fd();
    cb.user = &fd;
    // The lambda captures nothing, so the descriptor reaches it through user. That pointer refers
    // to the local fd, which must live as long as the agent sends.
    cb.send = [](void* u, const uint8_t* d, size_t n, const sockaddr* to, socklen_t len) -> long {
        return sendto(*static_cast<int*>(u), d, n, MSG_NOSIGNAL, to, len);
    };
    ASSERT_EQ(rtc_ice_agent_init(&agent, local.ufrag, local.pwd, 0x1234, 0, &cb), 0);
    // The agent gets the browser's credentials and candidates before the browser gets the answer,
    // because its checks may arrive as soon as it has accepted that.
    ASSERT_EQ(rtc_ice_agent_set_remote(&agent, offer.ice_ufrag, offer.ice_pwd), 0);
    for (int i = 0; i < offer.candidate_count; i++) {
        rtc_ice_agent_add_candidate(&agent, offer.candidates[i].address, offer.candidates[i].port,
                                    0);
    }

    json reply = peer_.Call({{"cmd", "answer"}, {"sdp", answer}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();

    int valid_requests = 0, rejected = 0;
    std::string browser_state;
    // Bounded: at most 400 rounds of 50 ms.
    for (int round = 0; round < 400; round++) {
        pollfd p = {sock.fd(), POLLIN, 0};
        // Reads at most one datagram a round. The wait ends early when one arrives, so busy
        // traffic uses up rounds in less than 50 ms each.
        if (poll(&p, 1, 50) > 0) {
            uint8_t buf[2048];
            sockaddr_storage from;
            socklen_t len = sizeof from;
            ssize_t n =
                recvfrom(sock.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Other traffic, such as the browser's DTLS, can arrive on the same port and must not
            // be counted as a rejected check.
            if (n > 0 && rtc_classify_datagram(buf, n) == RTC_DATAGRAM_STUN) {
                int rc = rtc_ice_agent_on_stun(&agent, buf, n, reinterpret_cast<sockaddr*>(&from),
                                               len, rtc_now_us());
                if (rc > 0) {
                    valid_requests++;
                } else if (rc < 0) {
                    rejected++;
                }
            }
        }
        // Runs in every round, even when nothing arrived, since our checks must not depend on the
        // browser sending first.
        rtc_ice_agent_send_checks(&agent, rtc_now_us());
        // Asked only in rounds 0, 10, 20 and so on, so the state may be up to nine rounds old and
        // the loop may run a little longer than needed.
        if (round % 10 == 0) {
            browser_state = peer_.Call({{"cmd", "state"}}).value("ice", "");
        }
        // Stops early only when both sides agree. On a timeout the expectations below show which
        // part is missing.
        if (agent.ice_connected && agent.rtt_ms > 0 &&
            (browser_state == "connected" || browser_state == "completed")) {
            break;
        }
    }
    EXPECT_GT(valid_requests, 0);
    // A single request that fails validation fails the test, even if ICE connects afterwards.
    EXPECT_EQ(rejected, 0);
    EXPECT_TRUE(agent.ice_connected);
    EXPECT_TRUE(agent.nominated);  // the browser nominated our path
    EXPECT_GT(agent.rtt_ms, 0);    // our own check was answered and verified
    EXPECT_TRUE(browser_state == "connected" || browser_state == "completed") << browser_state;
}

}  // namespace

}  // namespace marlune

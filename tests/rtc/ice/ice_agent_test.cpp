#include "rtc/ice/rtc_ice_agent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "rtc/crypto/rtc_crypto.h"
#include "rtc/ice/rtc_ice_addr.h"
#include "rtc/platform/rtc_platform.h"

namespace marlune {

namespace {

struct Sent {
    std::vector<uint8_t> data;
    sockaddr_storage to;
};

// The browser's side of the exchange, played with the engine's own STUN
// builder and checker: it sends requests and answers ours.
class IceAgentTest : public testing::Test {
  protected:
    void SetUp() override {
        RtcIceCallbacks cb = {};
        cb.user = this;
        cb.send = [](void* u, const uint8_t* d, size_t n, const sockaddr* to,
                     socklen_t len) -> long {
            auto* self = static_cast<IceAgentTest*>(u);
            Sent s;
            s.data.assign(d, d + n);
            memset(&s.to, 0, sizeof s.to);
            memcpy(&s.to, to, len);
            self->sent_.push_back(s);
            return (long)n;
        };
        cb.on_failed = [](void* u) { static_cast<IceAgentTest*>(u)->failed_++; };
        cb.on_rtt = [](void* u, double ms) { static_cast<IceAgentTest*>(u)->rtt_.push_back(ms); };
        ASSERT_EQ(rtc_ice_agent_init(&agent_, "LocalUfr", "LocalPassword12345678901", 42, 0, &cb),
                  0);
        ASSERT_EQ(rtc_ice_agent_set_remote(&agent_, "Brow", "BrowserPassword123456789"), 0);
    }

    static sockaddr_storage Addr(const char* text, uint16_t port) {
        sockaddr_storage a;
        socklen_t len;
        EXPECT_EQ(rtc_addr_parse(text, port, &a, &len), 0);
        return a;
    }
    static const sockaddr* Sa(const sockaddr_storage& a) {
        return reinterpret_cast<const sockaddr*>(&a);
    }
    static socklen_t Len(const sockaddr_storage& a) {
        return a.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    }

    // A Binding request from the browser at `from`.
    int Request(const sockaddr_storage& from, bool use_candidate, uint64_t now_us) {
        uint8_t id[12] = {9, 9, 9};
        uint8_t msg[700];
        int n = rtc_stun_build_binding_request("LocalUfr", "Brow", "LocalPassword12345678901", 7,
                                               id, msg, sizeof msg);
        EXPECT_GT(n, 0);
        if (use_candidate) {
            n = AddUseCandidate(msg);
        }
        return rtc_ice_agent_on_stun(&agent_, msg, n, Sa(from), Len(from), now_us);
    }

    // Rebuilds a request with USE-CANDIDATE before a fresh integrity
    // attribute (the old integrity and fingerprint are dropped).
    static int AddUseCandidate(uint8_t* msg) {
        // USERNAME "LocalUfr:Brow" (13 -> 16), PRIORITY, ICE-CONTROLLED, then MI.
        size_t mi = 20 + 4 + 16 + 8 + 12;
        std::vector<uint8_t> head(msg, msg + mi);
        uint8_t uc[4] = {0x00, 0x25, 0, 0};
        head.insert(head.end(), uc, uc + 4);
        uint8_t out[700];
        memcpy(out, head.data(), head.size());
        size_t pos = head.size();
        uint16_t len = (uint16_t)(pos - 20 + 24);
        out[2] = len >> 8;
        out[3] = len & 0xff;
        rtc_hmac_sha1(reinterpret_cast<const uint8_t*>("LocalPassword12345678901"), 24, out, pos,
                      out + pos + 4);
        out[pos] = 0x00;
        out[pos + 1] = 0x08;
        out[pos + 2] = 0;
        out[pos + 3] = 20;
        pos += 24;
        memcpy(msg, out, pos);
        return (int)pos;
    }

    // Answers the agent's last request sent to `to` (from that same address).
    int Answer(const sockaddr_storage& to, uint64_t now_us, int error = 0) {
        for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
            if (it->data[1] == 0x01 && it->data[0] == 0x00 && rtc_addr_equal(Sa(it->to), Sa(to))) {
                uint8_t out[256];
                int n = rtc_stun_build_binding_response(
                    it->data.data() + 8, Sa(to), "BrowserPassword123456789", 0, out, sizeof out);
                EXPECT_GT(n, 0);
                if (error) {
                    n = ErrorResponse(it->data.data() + 8, error, out);
                }
                return rtc_ice_agent_on_stun(&agent_, out, n, Sa(to), Len(to), now_us);
            }
        }
        ADD_FAILURE() << "no request was sent there";
        return -100;
    }

    static int ErrorResponse(const uint8_t* id, int code, uint8_t* out) {
        uint8_t m[64] = {0x01, 0x11, 0, 0, 0x21, 0x12, 0xa4, 0x42};
        memcpy(m + 8, id, 12);
        uint8_t ec[8] = {0x00, 0x09, 0, 4, 0, 0, uint8_t(code / 100), uint8_t(code % 100)};
        memcpy(m + 20, ec, 8);
        size_t pos = 28;
        uint16_t len = (uint16_t)(pos - 20 + 24);
        m[2] = len >> 8;
        m[3] = len & 0xff;
        rtc_hmac_sha1(reinterpret_cast<const uint8_t*>("BrowserPassword123456789"), 24, m, pos,
                      m + pos + 4);
        m[pos + 1] = 0x08;
        m[pos + 3] = 20;
        pos += 24;
        memcpy(out, m, pos);
        return (int)pos;
    }

    bool Selected(const sockaddr_storage& a) const {
        return agent_.selected_valid && rtc_addr_equal(Sa(agent_.selected.address), Sa(a));
    }
    size_t SentTo(const sockaddr_storage& a, uint8_t type_low) const {
        size_t n = 0;
        for (const auto& s : sent_) {
            n += s.data[1] == type_low && rtc_addr_equal(Sa(s.to), Sa(a));
        }
        return n;
    }

    RtcIceAgent agent_;
    std::vector<Sent> sent_;
    int failed_ = 0;
    std::vector<double> rtt_;
    sockaddr_storage a_ = Addr("127.0.0.1", 5001);
    sockaddr_storage b_ = Addr("127.0.0.2", 5002);
};

TEST_F(IceAgentTest, FirstValidRequestSelectsAndIsAnswered) {
    EXPECT_GT(Request(a_, false, 1'000'000), 0);
    EXPECT_EQ(SentTo(a_, 0x01 /* low byte of 0x0101 */), 1u);
    EXPECT_TRUE(Selected(a_));
    EXPECT_FALSE(agent_.nominated);
    EXPECT_TRUE(agent_.ice_connected);
    EXPECT_EQ(agent_.last_consent_us, 1'000'000u);
    // Without USE-CANDIDATE another address changes nothing.
    EXPECT_GT(Request(b_, false, 2'000'000), 0);
    EXPECT_TRUE(Selected(a_));
    // Before nomination or DTLS, USE-CANDIDATE from elsewhere moves at once.
    EXPECT_GT(Request(b_, true, 3'000'000), 0);
    EXPECT_TRUE(Selected(b_));
    EXPECT_TRUE(agent_.nominated);
    EXPECT_EQ(agent_.last_consent_us, 3'000'000u);
}

TEST_F(IceAgentTest, NominatedPathMovesOnlyAfterTheAlternateAnswers) {
    Request(a_, true, 1'000'000);
    ASSERT_TRUE(agent_.nominated);
    sent_.clear();
    Request(b_, true, 2'000'000);
    EXPECT_TRUE(Selected(a_));
    EXPECT_TRUE(agent_.alternate_pending);
    // A check went to the alternate at once.
    size_t requests_to_b = 0;
    for (const auto& s : sent_) {
        requests_to_b += s.data[0] == 0 && s.data[1] == 1 && rtc_addr_equal(Sa(s.to), Sa(b_));
    }
    EXPECT_EQ(requests_to_b, 1u);
    // The timer now checks both paths.
    sent_.clear();
    rtc_ice_agent_send_checks(&agent_, 2'050'000);
    EXPECT_EQ(sent_.size(), 2u);
    EXPECT_EQ(Answer(b_, 2'060'000), 0);
    EXPECT_TRUE(Selected(b_));
    EXPECT_FALSE(agent_.alternate_pending);
    EXPECT_EQ(agent_.last_consent_us, 2'060'000u);
}

TEST_F(IceAgentTest, ForbiddenFromAlternateOnlyDropsIt) {
    Request(a_, true, 1'000'000);
    Request(b_, true, 2'000'000);
    ASSERT_TRUE(agent_.alternate_pending);
    EXPECT_EQ(Answer(b_, 2'010'000, 403), 0);
    EXPECT_FALSE(agent_.alternate_pending);
    EXPECT_TRUE(Selected(a_));
    EXPECT_EQ(failed_, 0);
}

TEST_F(IceAgentTest, ChecksGoToCandidatesUntilConnected) {
    ASSERT_EQ(rtc_ice_agent_add_candidate(&agent_, "127.0.0.1", 5001, 1), 0);
    ASSERT_EQ(rtc_ice_agent_add_candidate(&agent_, "::1", 5003, 1), 0);
    EXPECT_EQ(rtc_ice_agent_add_candidate(&agent_, "host.local", 5003, 1), -1);
    EXPECT_EQ(rtc_ice_agent_add_candidate(&agent_, "::1", 5003, 0), -1);  // IPv4 socket
    rtc_ice_agent_send_checks(&agent_, 0);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[0].to.ss_family, AF_INET6);  // IPv4 mapped for the dual-stack socket
    EXPECT_EQ(agent_.check_count, 2);
    // The answer from the IPv4 candidate connects; the RTT is measured.
    EXPECT_EQ(Answer(a_, 1'500), 0);
    EXPECT_TRUE(agent_.ice_connected);
    EXPECT_TRUE(Selected(a_));
    EXPECT_DOUBLE_EQ(agent_.rtt_ms, 1.5);
    EXPECT_TRUE(rtt_.empty());  // media not ready: nothing to the controller
    sent_.clear();
    rtc_ice_agent_send_checks(&agent_, 2'000);
    ASSERT_EQ(sent_.size(), 1u);
    agent_.media_ready = 1;
    EXPECT_EQ(Answer(a_, 2'000), 0);  // same time: the smallest sample
    ASSERT_EQ(rtt_.size(), 1u);
    EXPECT_DOUBLE_EQ(rtt_[0], 0.001);
    EXPECT_DOUBLE_EQ(agent_.rtt_ms, 1.5);  // known already
}

TEST_F(IceAgentTest, ResponseTableRules) {
    ASSERT_EQ(rtc_ice_agent_add_candidate(&agent_, "127.0.0.1", 5001, 0), 0);
    rtc_ice_agent_send_checks(&agent_, 0);
    // A reply from another address than the check went to is ignored.
    uint8_t out[256];
    int n = rtc_stun_build_binding_response(sent_[0].data.data() + 8, Sa(b_),
                                            "BrowserPassword123456789", 0, out, sizeof out);
    EXPECT_EQ(rtc_ice_agent_on_stun(&agent_, out, n, Sa(b_), Len(b_), 10), RTC_STUN_UNMATCHED);
    EXPECT_FALSE(agent_.selected_valid);
    // 487 clears the check and nothing else; the same answer again is unmatched.
    EXPECT_EQ(Answer(a_, 20, 487), 0);
    EXPECT_FALSE(agent_.selected_valid);
    EXPECT_EQ(Answer(a_, 30), RTC_STUN_UNMATCHED);
    // 403 on the selected path fails the peer.
    rtc_ice_agent_send_checks(&agent_, 40);
    EXPECT_EQ(Answer(a_, 50), 0);
    ASSERT_TRUE(Selected(a_));
    rtc_ice_agent_send_checks(&agent_, 60);
    EXPECT_EQ(Answer(a_, 70, 403), 0);
    EXPECT_EQ(failed_, 1);
}

TEST_F(IceAgentTest, TableKeepsThe32NewestChecks) {
    for (int i = 0; i < 33; i++) {
        rtc_ice_agent_send_binding_request(&agent_, Sa(a_), Len(a_), i);
    }
    EXPECT_EQ(agent_.check_count, 32);
    EXPECT_EQ(agent_.next_check, 1);
    // The first check was overwritten by the 33rd.
    EXPECT_EQ(memcmp(agent_.checks[0].id, sent_[32].data.data() + 8, 12), 0);
    uint8_t out[256];
    int n = rtc_stun_build_binding_response(sent_[0].data.data() + 8, Sa(a_),
                                            "BrowserPassword123456789", 0, out, sizeof out);
    EXPECT_EQ(rtc_ice_agent_on_stun(&agent_, out, n, Sa(a_), Len(a_), 100), RTC_STUN_UNMATCHED);
}

TEST_F(IceAgentTest, BadRequestsAreDroppedWithoutStateChange) {
    uint8_t id[12] = {1};
    uint8_t msg[700];
    // The browser's ufrags in the wrong order.
    int n = rtc_stun_build_binding_request("Brow", "LocalUfr", "LocalPassword12345678901", 7, id,
                                           msg, sizeof msg);
    EXPECT_EQ(rtc_ice_agent_on_stun(&agent_, msg, n, Sa(a_), Len(a_), 1), RTC_STUN_BAD_USERNAME);
    n = rtc_stun_build_binding_request("LocalUfr", "Brow", "WrongPassword", 7, id, msg, sizeof msg);
    EXPECT_EQ(rtc_ice_agent_on_stun(&agent_, msg, n, Sa(a_), Len(a_), 1), RTC_STUN_BAD_INTEGRITY);
    EXPECT_TRUE(sent_.empty());
    EXPECT_FALSE(agent_.selected_valid);
}

TEST_F(IceAgentTest, OverlayOnlyRefusesOtherAddresses) {
    agent_.overlay_only = 1;
    EXPECT_EQ(rtc_ice_agent_add_candidate(&agent_, "127.0.0.1", 5001, 1), -1);
    EXPECT_EQ(rtc_ice_agent_add_candidate(&agent_, "100.64.1.2", 5001, 1), 0);
    EXPECT_EQ(rtc_ice_agent_add_candidate(&agent_, "fd7a:115c:a1e0::5", 5001, 1), 0);
    EXPECT_EQ(rtc_ice_agent_add_candidate(&agent_, "100.128.0.1", 5001, 1), -1);
    Request(a_, true, 1000);
    EXPECT_FALSE(agent_.selected_valid);
}

TEST_F(IceAgentTest, ConsentExpiresAfter30Seconds) {
    Request(a_, true, 1'000'000);
    EXPECT_FALSE(rtc_ice_agent_consent_expired(&agent_, 100'000'000));  // media not ready
    agent_.media_ready = 1;
    EXPECT_FALSE(rtc_ice_agent_consent_expired(&agent_, 31'000'000));
    EXPECT_TRUE(rtc_ice_agent_consent_expired(&agent_, 31'000'001));
}

TEST(IceAddrTest, Equality) {
    auto addr = [](const char* t, uint16_t p) {
        sockaddr_storage a;
        socklen_t l;
        EXPECT_EQ(rtc_addr_parse(t, p, &a, &l), 0);
        return a;
    };
    auto eq = [](const sockaddr_storage& x, const sockaddr_storage& y) {
        return rtc_addr_equal(reinterpret_cast<const sockaddr*>(&x),
                              reinterpret_cast<const sockaddr*>(&y));
    };
    EXPECT_TRUE(eq(addr("127.0.0.1", 1), addr("::ffff:127.0.0.1", 1)));
    EXPECT_FALSE(eq(addr("127.0.0.1", 1), addr("127.0.0.1", 2)));
    EXPECT_FALSE(eq(addr("::1", 1), addr("127.0.0.1", 1)));
    sockaddr_storage s1 = addr("fe80::1", 1), s2 = addr("fe80::1", 1);
    reinterpret_cast<sockaddr_in6*>(&s2)->sin6_scope_id = 2;
    EXPECT_FALSE(eq(s1, s2));
}

}  // namespace

}  // namespace marlune

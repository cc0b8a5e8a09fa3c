#include "rtc/ice/rtc_stun.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtc/crypto/rtc_crypto.h"
#include "rtc/ice/rtc_ice_addr.h"

namespace marlune {

namespace {

using Bytes = std::vector<uint8_t>;

// Published STUN test vectors (short-term credentials).
const char kVectorPwd[] = "VOkJxbRl1RmTxUk/WvJxBt";
const uint8_t kVectorId[12] = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
                               0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

const Bytes kRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

const Bytes kResponse4 = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

const Bytes kResponse6 = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};

sockaddr_storage Addr(const char* text, uint16_t port) {
    sockaddr_storage a;
    socklen_t len;
    EXPECT_EQ(rtc_addr_parse(text, port, &a, &len), 0) << text;
    return a;
}

const sockaddr* Sa(const sockaddr_storage& a) {
    return reinterpret_cast<const sockaddr*>(&a);
}

// Finds the first attribute of a type; returns its offset or 0.
size_t FindAttr(const uint8_t* m, size_t len, uint16_t type) {
    for (size_t pos = 20; pos + 4 <= len;) {
        uint16_t t = (m[pos] << 8) | m[pos + 1];
        size_t alen = (m[pos + 2] << 8) | m[pos + 3];
        if (t == type) {
            return pos;
        }
        pos += 4 + ((alen + 3) & ~size_t(3));
    }
    return 0;
}

TEST(StunVectorTest, RequestVerifies) {
    size_t mi = FindAttr(kRequest.data(), kRequest.size(), RTC_STUN_ATTR_MESSAGE_INTEGRITY);
    size_t fp = FindAttr(kRequest.data(), kRequest.size(), RTC_STUN_ATTR_FINGERPRINT);
    ASSERT_GT(mi, 0u);
    EXPECT_EQ(rtc_stun_check_integrity(kRequest.data(), mi, 0, kVectorPwd), 1);
    EXPECT_EQ(rtc_stun_check_integrity(kRequest.data(), mi, 0, "wrong"), 0);
    EXPECT_EQ(rtc_stun_check_fingerprint(kRequest.data(), fp), 1);

    // As a request to agent "evtj" from remote "h6vY": valid and answered.
    sockaddr_storage src = Addr("192.0.2.1", 32853);
    uint8_t out[256];
    StunProcessResult r;
    int n = rtc_stun_process(kRequest.data(), kRequest.size(), Sa(src), "evtj", kVectorPwd, "h6vY",
                             nullptr, nullptr, 0, out, sizeof out, &r);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(r.valid_request);
    EXPECT_FALSE(r.use_candidate);
    // The answer is itself a success response that carries the vector's
    // XOR-MAPPED-ADDRESS bytes.
    size_t xma = FindAttr(out, n, RTC_STUN_ATTR_XOR_MAPPED_ADDRESS);
    ASSERT_GT(xma, 0u);
    EXPECT_EQ(Bytes(out + xma, out + xma + 12),
              Bytes(kResponse4.begin() + 36, kResponse4.begin() + 48));
    EXPECT_EQ(memcmp(out + 8, kVectorId, 12), 0);
}

TEST(StunVectorTest, ResponsesVerifyAndMatchTheirCheck) {
    struct {
        const Bytes* msg;
        const char* addr;
        size_t xma_offset;
        size_t xma_size;
    } cases[] = {{&kResponse4, "192.0.2.1", 36, 12},
                 {&kResponse6, "2001:db8:1234:5678:11:2233:4455:6677", 36, 24}};
    for (const auto& c : cases) {
        sockaddr_storage src = Addr(c.addr, 32853);
        StunTransaction table[2] = {};
        memcpy(table[1].id, kVectorId, 12);
        memcpy(&table[1].destination, &src, sizeof src);
        StunProcessResult r;
        EXPECT_EQ(rtc_stun_process(c.msg->data(), c.msg->size(), Sa(src), "l", "lp", "r",
                                   kVectorPwd, table, 2, nullptr, 0, &r),
                  0)
            << c.addr;
        EXPECT_TRUE(r.success_response);
        EXPECT_EQ(r.transaction_index, 1);
        // Our own response to that address has the same XOR-MAPPED-ADDRESS.
        uint8_t out[256];
        int n = rtc_stun_build_binding_response(kVectorId, Sa(src), kVectorPwd, 0, out, sizeof out);
        ASSERT_GT(n, 0);
        EXPECT_EQ(Bytes(out + 20, out + 20 + c.xma_size),
                  Bytes(c.msg->begin() + c.xma_offset, c.msg->begin() + c.xma_offset + c.xma_size));
        // ... and verifies as a response too.
        EXPECT_EQ(
            rtc_stun_process(out, n, Sa(src), "l", "lp", "r", kVectorPwd, table, 2, nullptr, 0, &r),
            0);
        EXPECT_TRUE(r.success_response);
        // An IPv4-mapped source is answered with the IPv4 form.
        if (c.msg == &kResponse4) {
            sockaddr_storage mapped = Addr("::ffff:192.0.2.1", 32853);
            int m = rtc_stun_build_binding_response(kVectorId, Sa(mapped), kVectorPwd, 0, out,
                                                    sizeof out);
            ASSERT_EQ(m, n);
            EXPECT_EQ(Bytes(out + 20, out + 32),
                      Bytes(kResponse4.begin() + 36, kResponse4.begin() + 48));
        }
    }
}

TEST(StunTest, Crc32KnownValue) {
    const char* s = "123456789";
    EXPECT_EQ(rtc_crc32(reinterpret_cast<const uint8_t*>(s), 9), 0xCBF43926u);
}

TEST(StunTest, ClassifiesDatagrams) {
    struct {
        Bytes d;
        int kind;
    } cases[] = {
        {{0x00, 0x01}, RTC_DATAGRAM_STUN},   {{0x03, 0x00}, RTC_DATAGRAM_STUN},
        {{0x04, 0x00}, RTC_DATAGRAM_IGNORE}, {{20, 0}, RTC_DATAGRAM_DTLS},
        {{63, 0}, RTC_DATAGRAM_DTLS},        {{64, 0}, RTC_DATAGRAM_IGNORE},
        {{150, 200}, RTC_DATAGRAM_RTCP},     {{150, 96}, RTC_DATAGRAM_RTP},
        {{128, 223}, RTC_DATAGRAM_RTCP},     {{191, 224}, RTC_DATAGRAM_RTP},
        {{200, 200}, RTC_DATAGRAM_IGNORE},   {{0x00}, RTC_DATAGRAM_IGNORE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rtc_classify_datagram(c.d.data(), c.d.size()), c.kind) << int(c.d[0]);
    }
}

TEST(StunTest, BuildsTheRequestWeSend) {
    uint8_t out[700];
    int n = rtc_stun_build_binding_request("remote", "loc8char", "remotepwd", 0x0102030405060708ull,
                                           kVectorId, out, sizeof out);
    ASSERT_EQ(n, 16 + 76);  // "remote:loc8char" is 15 bytes, padded to 16
    EXPECT_EQ((out[2] << 8) | out[3], n - 20);
    // The receiving agent (local "remote", remote "loc8char") accepts it.
    sockaddr_storage src = Addr("127.0.0.1", 4000);
    StunProcessResult r;
    uint8_t resp[256];
    EXPECT_GT(rtc_stun_process(out, n, Sa(src), "remote", "remotepwd", "loc8char", nullptr, nullptr,
                               0, resp, sizeof resp, &r),
              0);
    EXPECT_TRUE(r.valid_request);
    size_t pr = FindAttr(out, n, RTC_STUN_ATTR_PRIORITY);
    EXPECT_EQ(Bytes(out + pr + 4, out + pr + 8), (Bytes{0x6e, 0x00, 0x01, 0xff}));
    size_t ic = FindAttr(out, n, RTC_STUN_ATTR_ICE_CONTROLLED);
    EXPECT_EQ(Bytes(out + ic + 4, out + ic + 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // Limits: a username of 520 bytes, or a buffer that is too small.
    std::string lng(518, 'u');
    EXPECT_EQ(rtc_stun_build_binding_request(lng.c_str(), "x", "p", 0, kVectorId, out, sizeof out),
              -1);
    EXPECT_EQ(rtc_stun_build_binding_request("a", "b", "p", 0, kVectorId, out, 60), -1);
    EXPECT_EQ(rtc_stun_build_binding_request(nullptr, "b", "p", 0, kVectorId, out, sizeof out), -1);
}

// Builds a request attribute by attribute so each test can break one thing.
class RequestBuilder {
  public:
    explicit RequestBuilder(uint16_t type = RTC_STUN_BINDING_REQUEST) {
        msg_ = {uint8_t(type >> 8), uint8_t(type & 0xff), 0, 0, 0x21, 0x12, 0xa4, 0x42};
        msg_.insert(msg_.end(), kVectorId, kVectorId + 12);
    }
    RequestBuilder& Attr(uint16_t type, const Bytes& value) {
        msg_.push_back(type >> 8);
        msg_.push_back(type & 0xff);
        msg_.push_back(value.size() >> 8);
        msg_.push_back(value.size() & 0xff);
        msg_.insert(msg_.end(), value.begin(), value.end());
        while (msg_.size() % 4) {
            msg_.push_back(0);
        }
        SetLength(msg_.size() - 20);
        return *this;
    }
    RequestBuilder& Username(const std::string& u) {
        return Attr(RTC_STUN_ATTR_USERNAME, Bytes(u.begin(), u.end()));
    }
    RequestBuilder& Integrity(const char* key, bool sha256 = false, bool corrupt = false) {
        size_t at = msg_.size();
        Attr(sha256 ? RTC_STUN_ATTR_MESSAGE_INTEGRITY_SHA256 : RTC_STUN_ATTR_MESSAGE_INTEGRITY,
             Bytes(sha256 ? 32 : 20, 0));
        Bytes copy(msg_.begin(), msg_.begin() + at);
        uint8_t mac[32];
        copy[2] = (msg_.size() - 20) >> 8;
        copy[3] = (msg_.size() - 20) & 0xff;
        Mac(key, copy, sha256, mac);
        memcpy(msg_.data() + at + 4, mac, sha256 ? 32 : 20);
        if (corrupt) {
            msg_[at + 4] ^= 1;
        }
        return *this;
    }
    RequestBuilder& Fingerprint(bool corrupt = false) {
        size_t at = msg_.size();
        Attr(RTC_STUN_ATTR_FINGERPRINT, Bytes(4, 0));
        uint32_t v = rtc_crc32(msg_.data(), at) ^ RTC_STUN_FINGERPRINT_XOR ^ (corrupt ? 1u : 0u);
        msg_[at + 4] = v >> 24;
        msg_[at + 5] = v >> 16;
        msg_[at + 6] = v >> 8;
        msg_[at + 7] = v;
        return *this;
    }
    Bytes Build() const { return msg_; }

  private:
    void SetLength(size_t n) {
        msg_[2] = n >> 8;
        msg_[3] = n & 0xff;
    }
    static void Mac(const char* key, const Bytes& data, bool sha256, uint8_t* out);
    Bytes msg_;
};

}  // namespace

namespace {

void RequestBuilder::Mac(const char* key, const Bytes& data, bool sha256, uint8_t* out) {
    if (sha256) {
        rtc_hmac_sha256(reinterpret_cast<const uint8_t*>(key), strlen(key), data.data(),
                        data.size(), out);
    } else {
        rtc_hmac_sha1(reinterpret_cast<const uint8_t*>(key), strlen(key), data.data(), data.size(),
                      out);
    }
}

struct RequestCase {
    const char* name;
    Bytes msg;
    int want;  // > 0: answered; else the exact result
    int use_candidate;
    int response_sha256;
};

class RequestTableTest : public testing::TestWithParam<RequestCase> {};

// Agent "LOCAL" with pwd "localpwd" expects "LOCAL:REMOTE".
TEST_P(RequestTableTest, AnswersOnlyValidRequests) {
    const RequestCase& c = GetParam();
    sockaddr_storage src = Addr("::1", 5000);
    uint8_t resp[256];
    StunProcessResult r;
    int n = rtc_stun_process(c.msg.data(), c.msg.size(), Sa(src), "LOCAL", "localpwd", "REMOTE",
                             "remotepwd", nullptr, 0, resp, sizeof resp, &r);
    if (c.want > 0) {
        ASSERT_GT(n, 0);
        EXPECT_TRUE(r.valid_request);
        EXPECT_EQ(r.use_candidate, c.use_candidate);
        EXPECT_EQ(FindAttr(resp, n, RTC_STUN_ATTR_MESSAGE_INTEGRITY_SHA256) != 0,
                  c.response_sha256 != 0);
        EXPECT_EQ(FindAttr(resp, n, RTC_STUN_ATTR_MESSAGE_INTEGRITY) != 0, c.response_sha256 == 0);
    } else {
        EXPECT_EQ(n, c.want);
        EXPECT_FALSE(r.valid_request);
    }
}

Bytes Truncated(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

Bytes WithLength(Bytes b, uint16_t len) {
    b[2] = len >> 8;
    b[3] = len & 0xff;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestTableTest,
    testing::Values(
        RequestCase{
            "Valid",
            RequestBuilder().Username("LOCAL:REMOTE").Integrity("localpwd").Fingerprint().Build(),
            1, 0, 0},
        RequestCase{"UseCandidate",
                    RequestBuilder()
                        .Username("LOCAL:REMOTE")
                        .Attr(RTC_STUN_ATTR_USE_CANDIDATE, {})
                        .Integrity("localpwd")
                        .Fingerprint()
                        .Build(),
                    1, 1, 0},
        RequestCase{"NoFingerprint",
                    RequestBuilder().Username("LOCAL:REMOTE").Integrity("localpwd").Build(), 1, 0,
                    0},
        RequestCase{"BothIntegritiesAnswerSha256",
                    RequestBuilder()
                        .Username("LOCAL:REMOTE")
                        .Integrity("localpwd")
                        .Integrity("localpwd", true)
                        .Fingerprint()
                        .Build(),
                    1, 0, 1},
        RequestCase{"BothIntegritiesSecondWrong",
                    RequestBuilder()
                        .Username("LOCAL:REMOTE")
                        .Integrity("localpwd")
                        .Integrity("localpwd", true, true)
                        .Build(),
                    RTC_STUN_BAD_INTEGRITY, 0, 0},
        RequestCase{"ReversedUsername",
                    RequestBuilder().Username("REMOTE:LOCAL").Integrity("localpwd").Build(),
                    RTC_STUN_BAD_USERNAME, 0, 0},
        RequestCase{"UsernamePrefixOnly",
                    RequestBuilder().Username("LOCAL:REMOT").Integrity("localpwd").Build(),
                    RTC_STUN_BAD_USERNAME, 0, 0},
        RequestCase{"WrongKey",
                    RequestBuilder().Username("LOCAL:REMOTE").Integrity("remotepwd").Build(),
                    RTC_STUN_BAD_INTEGRITY, 0, 0},
        RequestCase{
            "CorruptMac",
            RequestBuilder().Username("LOCAL:REMOTE").Integrity("localpwd", false, true).Build(),
            RTC_STUN_BAD_INTEGRITY, 0, 0},
        RequestCase{"NoIntegrity", RequestBuilder().Username("LOCAL:REMOTE").Fingerprint().Build(),
                    RTC_STUN_BAD_FINGERPRINT, 0, 0},
        RequestCase{"NoIntegrityNoFingerprint", RequestBuilder().Username("LOCAL:REMOTE").Build(),
                    RTC_STUN_BAD_INTEGRITY, 0, 0},
        RequestCase{"NoUsername", RequestBuilder().Integrity("localpwd").Build(),
                    RTC_STUN_BAD_INTEGRITY, 0, 0},
        RequestCase{"NoAttributes", RequestBuilder().Build(), RTC_STUN_BAD_INTEGRITY, 0, 0},
        RequestCase{"WrongFingerprint",
                    RequestBuilder()
                        .Username("LOCAL:REMOTE")
                        .Integrity("localpwd")
                        .Fingerprint(true)
                        .Build(),
                    RTC_STUN_BAD_FINGERPRINT, 0, 0},
        RequestCase{"AttributeAfterFingerprint",
                    RequestBuilder()
                        .Username("LOCAL:REMOTE")
                        .Integrity("localpwd")
                        .Fingerprint()
                        .Attr(RTC_STUN_ATTR_PRIORITY, {0, 0, 0, 1})
                        .Build(),
                    RTC_STUN_BAD_FINGERPRINT, 0, 0},
        RequestCase{"Sha1AfterSha256",
                    RequestBuilder()
                        .Username("LOCAL:REMOTE")
                        .Integrity("localpwd", true)
                        .Integrity("localpwd")
                        .Build(),
                    RTC_STUN_BAD_INTEGRITY, 0, 0},
        RequestCase{"Short", Truncated(RequestBuilder().Username("LOCAL:REMOTE").Build(), 19),
                    RTC_STUN_MALFORMED, 0, 0},
        RequestCase{
            "LengthPastDatagram",
            WithLength(RequestBuilder().Username("LOCAL:REMOTE").Integrity("localpwd").Build(),
                       200),
            RTC_STUN_MALFORMED, 0, 0},
        RequestCase{
            "LengthNotMultipleOf4",
            WithLength(RequestBuilder().Username("LOCAL:REMOTE").Integrity("localpwd").Build(), 18),
            RTC_STUN_MALFORMED, 0, 0},
        RequestCase{"AttributeRunsPastMessage",
                    WithLength(RequestBuilder().Username("LOCAL:REMOTE").Build(), 8),
                    RTC_STUN_MALFORMED, 0, 0},
        RequestCase{"OtherTypeIgnored",
                    [] {
                        Bytes b = RequestBuilder().Username("LOCAL:REMOTE").Build();
                        b[1] = 0x02;
                        return b;
                    }(),
                    0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ResponseCase {
    const char* name;
    Bytes msg;
    const char* source;
    int want;
    int success;
    int error_code;
};

class ResponseTableTest : public testing::TestWithParam<ResponseCase> {};

// One outstanding check (the vector's id) sent to 127.0.0.1:6000; responses
// verify with the remote pwd "remotepwd".
TEST_P(ResponseTableTest, AcceptsOnlyMatchingAuthenticatedResponses) {
    const ResponseCase& c = GetParam();
    StunTransaction table[RTC_STUN_MAX_CHECKS] = {};
    sockaddr_storage dest = Addr("127.0.0.1", 6000);
    memcpy(table[3].id, kVectorId, 12);
    memcpy(&table[3].destination, &dest, sizeof dest);
    sockaddr_storage src = Addr(c.source, 6000);
    StunProcessResult r;
    EXPECT_EQ(rtc_stun_process(c.msg.data(), c.msg.size(), Sa(src), "LOCAL", "localpwd", "REMOTE",
                               "remotepwd", table, 4, nullptr, 0, &r),
              c.want);
    EXPECT_EQ(r.success_response, c.success);
    EXPECT_EQ(r.error_code, c.error_code);
    EXPECT_EQ(r.transaction_index, c.want == 0 ? 3 : -1);
}

Bytes ErrorCode(int cls, int number) {
    return {0, 0, uint8_t(cls), uint8_t(number)};
}

const uint16_t kOk = RTC_STUN_BINDING_SUCCESS;
const uint16_t kErr = RTC_STUN_BINDING_ERROR;

INSTANTIATE_TEST_SUITE_P(
    Table, ResponseTableTest,
    testing::Values(
        ResponseCase{"Success", RequestBuilder(kOk).Integrity("remotepwd").Fingerprint().Build(),
                     "127.0.0.1", 0, 1, 0},
        ResponseCase{"MappedSourceMatches", RequestBuilder(kOk).Integrity("remotepwd").Build(),
                     "::ffff:127.0.0.1", 0, 1, 0},
        ResponseCase{"OtherSource", RequestBuilder(kOk).Integrity("remotepwd").Build(), "127.0.0.2",
                     RTC_STUN_UNMATCHED, 0, 0},
        ResponseCase{"OtherId",
                     [] {
                         Bytes b = RequestBuilder(kOk).Integrity("remotepwd").Build();
                         b[19] ^= 1;
                         return b;
                     }(),
                     "127.0.0.1", RTC_STUN_UNMATCHED, 0, 0},
        ResponseCase{"LocalKey", RequestBuilder(kOk).Integrity("localpwd").Build(), "127.0.0.1",
                     RTC_STUN_BAD_INTEGRITY, 0, 0},
        ResponseCase{"NoAttributes", RequestBuilder(kOk).Build(), "127.0.0.1",
                     RTC_STUN_BAD_INTEGRITY, 0, 0},
        ResponseCase{"Forbidden",
                     RequestBuilder(kErr)
                         .Attr(RTC_STUN_ATTR_ERROR_CODE, ErrorCode(4, 3))
                         .Integrity("remotepwd")
                         .Fingerprint()
                         .Build(),
                     "127.0.0.1", 0, 0, 403},
        ResponseCase{"RoleConflict",
                     RequestBuilder(kErr)
                         .Attr(RTC_STUN_ATTR_ERROR_CODE, ErrorCode(4, 87))
                         .Integrity("remotepwd")
                         .Build(),
                     "127.0.0.1", 0, 0, 487},
        ResponseCase{"ErrorWithoutCode", RequestBuilder(kErr).Integrity("remotepwd").Build(),
                     "127.0.0.1", RTC_STUN_MALFORMED, 0, 0},
        ResponseCase{"ErrorClassTwo",
                     RequestBuilder(kErr)
                         .Attr(RTC_STUN_ATTR_ERROR_CODE, ErrorCode(2, 0))
                         .Integrity("remotepwd")
                         .Build(),
                     "127.0.0.1", RTC_STUN_MALFORMED, 0, 0},
        ResponseCase{"ErrorNumber100",
                     RequestBuilder(kErr)
                         .Attr(RTC_STUN_ATTR_ERROR_CODE, ErrorCode(4, 100))
                         .Integrity("remotepwd")
                         .Build(),
                     "127.0.0.1", RTC_STUN_MALFORMED, 0, 0},
        ResponseCase{"UnauthenticatedError",
                     RequestBuilder(kErr).Attr(RTC_STUN_ATTR_ERROR_CODE, ErrorCode(4, 3)).Build(),
                     "127.0.0.1", RTC_STUN_BAD_INTEGRITY, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StunTest, FreeEntriesNeverMatch) {
    // A response whose id is all zero must not match a free table entry.
    StunTransaction table[RTC_STUN_MAX_CHECKS] = {};
    sockaddr_storage any = {};
    Bytes b = RequestBuilder(kOk).Build();
    memset(b.data() + 8, 0, 12);
    EXPECT_EQ(rtc_stun_process(b.data(), b.size(), Sa(any), "l", "lp", "r", "rp", table,
                               RTC_STUN_MAX_CHECKS, nullptr, 0, nullptr),
              RTC_STUN_UNMATCHED);
}

}  // namespace

}  // namespace marlune

// SRTP and SRTCP checked against libsrtp2 in both directions and against the
// RFC 3711 test vectors.
#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtc/crypto/rtc_crypto.h"
#include "rtc/srtp/rtc_srtp.h"
#include "tests/rtc/crypto/test_bytes.h"
#include "tests/rtc/srtp/srtp_test_keys.h"

namespace marlune {

namespace {

using rtc_test::Bytes;
using rtc_test::Hex;
Bytes Random(size_t n) {
    return rtc_test::RandomBytes(n);
}

TEST(SrtpVectors, KeyDerivation) {
    // RFC 3711 B.3.
    auto key = Hex("E1F97A0D3E018BE0D64FA32C06DE4139");
    auto salt = Hex("0EC675AD498AFEEBB6960B3AABE6");
    struct Case {
        uint8_t label;
        std::string expect;
    };
    const Case cases[] = {
        {0, "C61E7A93744F39EE10734AFE3FF7A087"},
        {2, "30CBBC08863D8C85D49DB34A9AE1"},
        {1, "CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"},
    };
    for (const Case& c : cases) {
        Bytes want = Hex(c.expect);
        Bytes got(want.size());
        ASSERT_EQ(rtc_srtp_derive(key.data(), salt.data(), c.label, got.data(), got.size()), 0);
        EXPECT_EQ(got, want) << int(c.label);
    }
}

TEST(SrtpVectors, CounterModeKeystream) {
    // RFC 3711 B.2: the keystream for session key 2B7E...3C and counter
    // F0F1...FD0000.
    auto key = Hex("2B7E151628AED2A6ABF7158809CF4F3C");
    auto iv = Hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000");
    auto want =
        Hex("E03EAD0935C95E80E166B16DD92B4EB4D23513162B02D0F72A43A2FE4A5F97AB"
            "41E95B3BB0A2E8DD477901E4FCA894C0");
    RtcAes aes;
    rtc_aes_init(&aes);
    ASSERT_EQ(rtc_aes_setkey_enc(&aes, key.data(), 128), 0);
    uint8_t ctr[16], stream[16] = {};
    std::memcpy(ctr, iv.data(), 16);
    size_t off = 0;
    Bytes out(want.size(), 0);
    ASSERT_EQ(rtc_aes_crypt_ctr(&aes, out.size(), &off, ctr, stream, out.data(), out.data()), 0);
    rtc_aes_free(&aes);
    EXPECT_EQ(out, want);
}

// One libsrtp2 session with the default profile (AES_CM_128_HMAC_SHA1_80).
class Libsrtp {
  public:
    Libsrtp(const Bytes& key_material, bool outbound) {
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        key_ = key_material;
        policy.key = key_.data();
        policy.window_size = 128;
        ok_ = srtp_create(&session_, &policy) == srtp_err_status_ok;
    }
    ~Libsrtp() {
        if (ok_) {
            srtp_dealloc(session_);
        }
    }
    bool ok() const { return ok_; }
    srtp_err_status_t Protect(Bytes& p) {
        size_t n = p.size();
        p.resize(n + SRTP_MAX_TRAILER_LEN);
        int len = static_cast<int>(n);
        auto rc = srtp_protect(session_, p.data(), &len);
        p.resize(rc == srtp_err_status_ok ? static_cast<size_t>(len) : n);
        return rc;
    }
    srtp_err_status_t ProtectRtcp(Bytes& p) {
        size_t n = p.size();
        p.resize(n + SRTP_MAX_TRAILER_LEN);
        int len = static_cast<int>(n);
        auto rc = srtp_protect_rtcp(session_, p.data(), &len);
        p.resize(rc == srtp_err_status_ok ? static_cast<size_t>(len) : n);
        return rc;
    }
    srtp_err_status_t Unprotect(Bytes& p) {
        int len = static_cast<int>(p.size());
        auto rc = srtp_unprotect(session_, p.data(), &len);
        if (rc == srtp_err_status_ok) {
            p.resize(static_cast<size_t>(len));
        }
        return rc;
    }
    srtp_err_status_t UnprotectRtcp(Bytes& p) {
        int len = static_cast<int>(p.size());
        auto rc = srtp_unprotect_rtcp(session_, p.data(), &len);
        if (rc == srtp_err_status_ok) {
            p.resize(static_cast<size_t>(len));
        }
        return rc;
    }

  private:
    srtp_t session_ = nullptr;
    Bytes key_;
    bool ok_ = false;
};

struct RtpShape {
    const char* name;
    int csrcs;
    int extension_words;  // -1: no extension
    size_t payload;
};

Bytes MakeRtp(const RtpShape& shape, uint16_t seq, uint32_t ssrc, uint32_t ts) {
    Bytes p;
    p.push_back(static_cast<uint8_t>(0x80 | (shape.extension_words >= 0 ? 0x10 : 0) | shape.csrcs));
    p.push_back(96);
    p.push_back(static_cast<uint8_t>(seq >> 8));
    p.push_back(static_cast<uint8_t>(seq));
    for (int i = 3; i >= 0; --i) {
        p.push_back(static_cast<uint8_t>(ts >> (8 * i)));
    }
    for (int i = 3; i >= 0; --i) {
        p.push_back(static_cast<uint8_t>(ssrc >> (8 * i)));
    }
    for (int c = 0; c < shape.csrcs * 4; ++c) {
        p.push_back(static_cast<uint8_t>(0x10 + c));
    }
    if (shape.extension_words >= 0) {
        // One-byte header extensions: transport-wide sequence and padding.
        p.insert(p.end(), {0xBE, 0xDE, 0, static_cast<uint8_t>(shape.extension_words)});
        for (int w = 0; w < shape.extension_words; ++w) {
            p.insert(p.end(), {0x51, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0});
        }
    }
    Bytes payload = Random(shape.payload);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

class SrtpPeer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(srtp_init(), srtp_err_status_ok); }

    void SetUp() override {
        local_ = Random(30);
        remote_ = Random(30);
        ours_ = rtc_test::CreateTestSrtp(local_, remote_);
        ASSERT_NE(ours_, nullptr);
    }
    void TearDown() override { rtc_srtp_destroy(ours_); }

    // Our protect on a copy; empty on refusal.
    Bytes OurProtect(const Bytes& clear) {
        Bytes p = clear;
        p.resize(clear.size() + RTC_SRTP_AUTH_TAG_SIZE);
        size_t len = clear.size();
        if (rtc_srtp_protect(ours_, p.data(), &len, p.size()) != 0) {
            return {};
        }
        p.resize(len);
        return p;
    }
    Bytes OurProtectRtcp(const Bytes& clear) {
        Bytes p = clear;
        p.resize(clear.size() + RTC_SRTCP_TRAILER_SIZE);
        size_t len = clear.size();
        if (rtc_srtp_protect_rtcp(ours_, p.data(), &len) != 0) {
            return {};
        }
        p.resize(len);
        return p;
    }
    int OurUnprotectRtcp(Bytes& p) {
        size_t len = p.size();
        int rc = rtc_srtp_unprotect_rtcp(ours_, p.data(), &len);
        if (rc == 0) {
            p.resize(len);
        }
        return rc;
    }

    Bytes local_, remote_;
    RtcSrtp* ours_ = nullptr;
};

TEST_F(SrtpPeer, RtpMatchesLibsrtpAcrossSequenceWrap) {
    const RtpShape shapes[] = {
        {"plain", 0, -1, 1168},           {"csrcs", 2, -1, 300},
        {"header extension", 0, 1, 1100}, {"csrcs and extension", 3, 2, 17},
        {"empty payload", 0, 1, 0},
    };
    uint32_t ssrc = 0x4C41524B;
    for (const RtpShape& shape : shapes) {
        Libsrtp theirs_send(local_, true);
        Libsrtp theirs_recv(local_, false);
        ASSERT_TRUE(theirs_send.ok() && theirs_recv.ok());
        ++ssrc;
        // 65,530 ... 65,535, 0 ... 9: the roll-over counter becomes 1.
        for (int i = 0; i < 16; ++i) {
            uint16_t seq = static_cast<uint16_t>(65530 + i);
            Bytes clear = MakeRtp(shape, seq, ssrc, 90000u * i);
            Bytes mine = OurProtect(clear);
            ASSERT_EQ(mine.size(), clear.size() + 10) << shape.name << " seq " << seq;
            Bytes libs = clear;
            ASSERT_EQ(theirs_send.Protect(libs), srtp_err_status_ok);
            EXPECT_EQ(mine, libs) << shape.name << " seq " << seq;
            Bytes back = mine;
            ASSERT_EQ(theirs_recv.Unprotect(back), srtp_err_status_ok) << shape.name << " " << seq;
            EXPECT_EQ(back, clear);
        }
    }
}

// Packets sent late across a sequence wrap keep the roll-over counter of
// their own cycle: libsrtp2 builds the same bytes and accepts them.
TEST_F(SrtpPeer, LatePacketsAcrossTheWrapMatchLibsrtp) {
    RtpShape shape{"plain", 0, -1, 64};
    Libsrtp theirs_send(local_, true);
    Libsrtp theirs_recv(local_, false);
    ASSERT_TRUE(theirs_send.ok() && theirs_recv.ok());
    const uint16_t order[] = {65533, 65535, 0, 1, 65534, 2, 65532, 3};
    for (uint16_t seq : order) {
        Bytes clear = MakeRtp(shape, seq, 99, seq);
        Bytes mine = OurProtect(clear);
        ASSERT_EQ(mine.size(), clear.size() + 10) << "seq " << seq;
        Bytes libs = clear;
        ASSERT_EQ(theirs_send.Protect(libs), srtp_err_status_ok) << "seq " << seq;
        EXPECT_EQ(mine, libs) << "seq " << seq;
        Bytes back = mine;
        ASSERT_EQ(theirs_recv.Unprotect(back), srtp_err_status_ok) << "seq " << seq;
        EXPECT_EQ(back, clear) << "seq " << seq;
    }
    // A late packet already sent in the old cycle is still a replay.
    EXPECT_TRUE(OurProtect(MakeRtp(shape, 65534, 99, 0)).empty());
}

TEST_F(SrtpPeer, LibsrtpRefusesTamperedAndReplayedRtp) {
    Libsrtp theirs_recv(local_, false);
    RtpShape shape{"plain", 0, -1, 200};
    Bytes first = OurProtect(MakeRtp(shape, 100, 7, 0));
    Bytes second = OurProtect(MakeRtp(shape, 101, 7, 0));
    Bytes flipped = second;
    flipped[40] ^= 0x01;
    Bytes copy = first;
    EXPECT_EQ(theirs_recv.Unprotect(copy), srtp_err_status_ok);
    copy = first;
    EXPECT_EQ(theirs_recv.Unprotect(copy), srtp_err_status_replay_fail);
    EXPECT_EQ(theirs_recv.Unprotect(flipped), srtp_err_status_auth_fail);
    EXPECT_EQ(theirs_recv.Unprotect(second), srtp_err_status_ok);
}

TEST_F(SrtpPeer, ProtectRefusesReplaysAndStaleIndices) {
    RtpShape shape{"plain", 0, -1, 20};
    struct Step {
        uint16_t seq;
        bool accepted;
    };
    const Step steps[] = {
        {1000, true},  {1000, false},  // the same packet twice
        {1100, true},  {1050, true},   // late but inside the window, once
        {1050, false}, {1037, true},   // 63 behind is the window's edge
        {1036, false},                 // 64 behind
        {1101, true},
    };
    for (const Step& s : steps) {
        Bytes out = OurProtect(MakeRtp(shape, s.seq, 42, 0));
        EXPECT_EQ(!out.empty(), s.accepted) << s.seq;
    }
}

TEST_F(SrtpPeer, SeventeenthSsrcRefused) {
    RtpShape shape{"plain", 0, -1, 20};
    for (uint32_t ssrc = 1; ssrc <= 16; ++ssrc) {
        ASSERT_FALSE(OurProtect(MakeRtp(shape, 5, ssrc, 0)).empty()) << ssrc;
    }
    EXPECT_TRUE(OurProtect(MakeRtp(shape, 5, 17, 0)).empty());
    EXPECT_FALSE(OurProtect(MakeRtp(shape, 6, 16, 0)).empty());
}

TEST_F(SrtpPeer, ProtectArgumentAndHeaderChecks) {
    RtpShape shape{"ext", 0, 1, 0};
    Bytes ok = MakeRtp(shape, 1, 9, 0);
    struct Case {
        const char* name;
        Bytes packet;
        size_t extra_room;
    };
    Bytes bad_version = ok;
    bad_version[0] = (bad_version[0] & 0x3F) | 0x40;
    Bytes ext_overrun = ok;
    ext_overrun[15] = 2;  // two words of extension, one present
    Bytes csrc_overrun = MakeRtp({"", 0, -1, 8}, 1, 9, 0);
    csrc_overrun[0] |= 0x03;  // 12 bytes of CSRC, 8 present
    const Case cases[] = {
        {"short", Bytes(11, 0x80), 10},
        {"version", bad_version, 10},
        {"extension past end", ext_overrun, 10},
        {"csrc past end", csrc_overrun, 10},
        {"no room for tag", ok, 9},
    };
    for (const Case& c : cases) {
        Bytes p = c.packet;
        size_t len = p.size();
        p.resize(len + c.extra_room);
        EXPECT_EQ(rtc_srtp_protect(ours_, p.data(), &len, p.size()), -1) << c.name;
        EXPECT_EQ(len, c.packet.size()) << c.name;
    }
    size_t len = 12;
    EXPECT_EQ(rtc_srtp_protect(nullptr, ok.data(), &len, 100), -1);
    EXPECT_EQ(rtc_srtp_protect(ours_, nullptr, &len, 100), -1);
    EXPECT_EQ(rtc_srtp_protect(ours_, ok.data(), nullptr, 100), -1);
}

Bytes MakeRtcp(uint32_t ssrc, size_t length) {
    // A sender report's header padded to length (a multiple of 4 in use,
    // but the transform does not care).
    Bytes p(length, 0);
    p[0] = 0x80;
    p[1] = 200;
    uint16_t words = static_cast<uint16_t>(length / 4 - 1);
    p[2] = static_cast<uint8_t>(words >> 8);
    p[3] = static_cast<uint8_t>(words);
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    Bytes body = Random(length - 8);
    std::copy(body.begin(), body.end(), p.begin() + 8);
    return p;
}

TEST_F(SrtpPeer, RtcpBothWaysWithLibsrtp) {
    Libsrtp theirs_recv(local_, false);  // reads what we send
    Libsrtp theirs_send(remote_, true);  // sends what we read
    for (int i = 0; i < 5; ++i) {
        Bytes clear = MakeRtcp(0x11223344, 28 + 4 * i);
        Bytes mine = OurProtectRtcp(clear);
        ASSERT_EQ(mine.size(), clear.size() + 14);
        Bytes back = mine;
        ASSERT_EQ(theirs_recv.UnprotectRtcp(back), srtp_err_status_ok) << i;
        EXPECT_EQ(back, clear);

        Bytes libs = MakeRtcp(0x55667788, 52);
        Bytes expect = libs;
        ASSERT_EQ(theirs_send.ProtectRtcp(libs), srtp_err_status_ok);
        ASSERT_EQ(OurUnprotectRtcp(libs), 0) << i;
        EXPECT_EQ(libs, expect);
    }
}

TEST_F(SrtpPeer, UnprotectRtcpRefusesTamperingAndReplay) {
    Libsrtp theirs_send(remote_, true);
    Bytes a = MakeRtcp(0xABCDEF01, 32), b = MakeRtcp(0xABCDEF01, 32);
    ASSERT_EQ(theirs_send.ProtectRtcp(a), srtp_err_status_ok);
    ASSERT_EQ(theirs_send.ProtectRtcp(b), srtp_err_status_ok);
    // Every bit position that matters: clear header, ciphertext, the index
    // word and the tag itself.
    for (size_t byte :
         {size_t{1}, size_t{5}, size_t{12}, a.size() - 14, a.size() - 12, a.size() - 1}) {
        Bytes flipped = a;
        flipped[byte] ^= 0x04;
        EXPECT_EQ(OurUnprotectRtcp(flipped), -1) << byte;
    }
    // The refusals left the window untouched: the genuine packet still passes,
    // once.
    Bytes copy = a;
    EXPECT_EQ(OurUnprotectRtcp(copy), 0);
    copy = a;
    EXPECT_EQ(OurUnprotectRtcp(copy), -1);
    EXPECT_EQ(OurUnprotectRtcp(b), 0);
}

TEST_F(SrtpPeer, UnprotectRtcpWithoutEncryptionFlag) {
    // An SRTCP packet with E = 0 carries its body in clear; build one by hand
    // with the remote side's derived RTCP authentication key.
    Bytes clear = MakeRtcp(0x01020304, 24);
    Bytes p = clear;
    p.insert(p.end(), {0x00, 0x00, 0x00, 0x07});  // E = 0, index 7
    uint8_t auth_key[20];
    ASSERT_EQ(rtc_srtp_derive(remote_.data(), remote_.data() + 16, 4, auth_key, 20), 0);
    uint8_t tag[20];
    ASSERT_EQ(rtc_hmac_sha1(auth_key, 20, p.data(), p.size(), tag), 0);
    p.insert(p.end(), tag, tag + 10);
    ASSERT_EQ(OurUnprotectRtcp(p), 0);
    EXPECT_EQ(p, clear);
}

TEST_F(SrtpPeer, RtcpLengthLimits) {
    struct Case {
        size_t length;
        bool accepted;
    };
    for (Case c : {Case{7, false}, Case{8, true}, Case{114, true}, Case{115, false}}) {
        Bytes p = MakeRtcp(1, std::max<size_t>(c.length, 8));
        p.resize(c.length);
        Bytes out = OurProtectRtcp(p);
        EXPECT_EQ(!out.empty(), c.accepted) << c.length;
        if (c.accepted) {
            EXPECT_EQ(out.size(), c.length + 14);
        }
    }
    Bytes short_srtcp(21, 0x80);
    EXPECT_EQ(OurUnprotectRtcp(short_srtcp), -1);
    Bytes v1 = MakeRtcp(1, 40);
    v1[0] = 0x40;
    size_t len = v1.size();
    v1.resize(len + 14);
    EXPECT_EQ(rtc_srtp_protect_rtcp(ours_, v1.data(), &len), -1);
}

TEST(SrtpCreate, RefusesShortKeyMaterial) {
    SrtpKeys keys{};
    keys.local_length = 30;
    keys.remote_length = 29;
    EXPECT_EQ(rtc_srtp_create(&keys), nullptr);
    keys.remote_length = 30;
    keys.local_length = 0;
    EXPECT_EQ(rtc_srtp_create(&keys), nullptr);
    EXPECT_EQ(rtc_srtp_create(nullptr), nullptr);
    rtc_srtp_destroy(nullptr);
}

}  // namespace

}  // namespace marlune

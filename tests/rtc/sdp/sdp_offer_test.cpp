/*
 * Checks how an SDP offer is parsed and how its video formats are scored, using captured browser
 * offers and small offers built with MakeOffer. Most cases change one detail of an offer that
 * parses, by replacing text or adding lines, so a different result can be traced to that detail.
 * The parser returns 0 on success, -1 for a null argument and -2 for an offer it refuses. The
 * tables pair such details with the expected fields, and each parse fills its own SdpOffer, so no
 * case depends on another.
 */
#include "rtc/sdp/sdp_offer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/rtc/sdp/sdp_test_util.h"

namespace marlune {

namespace {

// Holds only what differs between the captures. What they have in common, such as payload types
// 116 and 117, is written directly in the test.
struct FixtureCase {
    const char* file;
    const char* ufrag;
    const char* pwd;
    const char* fingerprint_start;
    bool audio;
    bool datachannel;
    // Candidates left after parsing, not the number of candidate lines in the file.
    int candidates;
};

class BrowserOfferTest : public testing::TestWithParam<FixtureCase> {};

// Offers captured from headless chromium: H.264 with the highest score
// (4d001f, packetization-mode 1) and its RTX, the extension ids and the
// feedback it offers, audio and the data channel as offered.
TEST_P(BrowserOfferTest, ReadsWhatTheAnswerNeeds) {
    const FixtureCase& c = GetParam();
    std::string text = ReadFixture(c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    SdpOffer o;
    ASSERT_EQ(rtc_sdp_parse_offer(text.c_str(), nullptr, &o), 0);
    EXPECT_STREQ(o.ice_ufrag, c.ufrag);
    EXPECT_STREQ(o.ice_pwd, c.pwd);
    // rfind with position 0 can match only at the start, so this is a prefix test. The length
    // check on the next line covers the rest: 32 hex pairs and 31 colons are 95 characters.
    EXPECT_EQ(std::string(o.fingerprint).rfind(c.fingerprint_start, 0), 0u) << o.fingerprint;
    EXPECT_EQ(strlen(o.fingerprint), 95u);
    EXPECT_EQ(o.setup, RTC_SDP_SETUP_ACTPASS);
    EXPECT_TRUE(o.video_present);
    EXPECT_EQ(o.video_index, 0);
    EXPECT_STREQ(o.video_mid, "0");
    EXPECT_EQ(o.video_codec, RTC_SDP_CODEC_H264);
    EXPECT_EQ(o.video_pt, 116);
    EXPECT_EQ(o.h264_pt, 116);
    EXPECT_EQ(o.rtx_pt, 117);
    EXPECT_STREQ(o.profile_level_id, "4d001f");
    EXPECT_EQ(o.packetization_mode, 1);
    EXPECT_STREQ(o.video_fmtp,
                 "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f");
    EXPECT_TRUE(o.rtcp_mux);
    EXPECT_TRUE(o.fb_nack && o.fb_nack_pli && o.fb_ccm_fir && o.fb_transport_cc);
    EXPECT_EQ(o.transport_cc_id, 4);
    EXPECT_EQ(o.playout_delay_id, 5);
    EXPECT_EQ(o.audio_enabled, c.audio ? 1 : 0);
    // An absent section has index -1. The captures place video first, then audio, then the data
    // channel, so the latter is at 2 with audio and at 1 without.
    EXPECT_EQ(o.audio_index, c.audio ? 1 : -1);
    if (c.audio) {
        EXPECT_EQ(o.opus_pt, 111);
        EXPECT_STREQ(o.audio_fmtp, "minptime=10;useinbandfec=1");
        EXPECT_STREQ(o.audio_mid, "1");
        EXPECT_FALSE(o.stereo);
    }
    EXPECT_EQ(o.datachannel_present, c.datachannel ? 1 : 0);
    if (c.datachannel) {
        EXPECT_EQ(o.app_index, c.audio ? 2 : 1);
        EXPECT_STREQ(o.app_mid, c.audio ? "2" : "1");
        EXPECT_EQ(o.sctp_port, 5000);
        // Equal to the upper limit the parser applies, see the MaxMessageSize test.
        EXPECT_EQ(o.max_message_size, 262144u);
    }
    EXPECT_EQ(o.mline_count, 1 + (c.audio ? 1 : 0) + (c.datachannel ? 1 : 0));
    // Every section of these captures is in the bundle group.
    EXPECT_EQ(o.bundle_count, o.mline_count);
    // Multicast-DNS names are dropped; literal addresses are kept.
    EXPECT_EQ(o.candidate_count, c.candidates);
    for (int i = 0; i < o.candidate_count; i++) {
        EXPECT_STREQ(o.candidates[i].address, "192.0.2.10");
        EXPECT_GT(o.candidates[i].port, 0);
    }
}

// Only the last capture has literal addresses, so it is the one that runs the candidate loop; the
// others expect no candidate to remain.
INSTANTIATE_TEST_SUITE_P(
    Chromium, BrowserOfferTest,
    testing::Values(FixtureCase{"chromium_video_datachannel.sdp", "xnmu",
                                "cGpu5lk6kODgSuY01XcC4XeY", "FC:82:67", false, true, 0},
                    FixtureCase{"chromium_video_audio_datachannel.sdp", "erxw",
                                "SqtTSe6lLNFB9HitQyinIWjW", "5C:4B:54", true, true, 0},
                    FixtureCase{"chromium_video_audio.sdp", "sfSJ", "MOybV64cCA21Ii+fqi7+2g+H",
                                "7C:37:CD", true, false, 0},
                    FixtureCase{"chromium_literal_candidates.sdp", "vfVk",
                                "q1jPuQHpRQ4fxAL0Ayinm7Pc", "F2:22:22", true, true, 3}));

struct RefusalCase {
    const char* name;
    // An owned string, because the offers are built from temporaries that are gone when the test
    // runs.
    std::string offer;
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, RejectsTheOffer) {
    SdpOffer o;
    EXPECT_EQ(rtc_sdp_parse_offer(GetParam().offer.c_str(), nullptr, &o), -2);
}

// Changes the first match only. If from is not found, the text comes back unchanged, so a refusal
// case whose pattern no longer fits MakeOffer parses with 0 and fails visibly.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    if (at != std::string::npos) {
        s.replace(at, from.size(), to);
    }
    return s;
}

// Each entry breaks one requirement. The long credentials have 257 characters, one more than the
// limit. Port 0 on the video line is refused unless the section is bundle-only and its mid is in
// the group; here the group names mid 7, while BundleOnlyVideoWithPortZero names 0 and is
// accepted. H.264 with packetization-mode 0 is no usable choice, and without H.265 beside it
// nothing remains.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusalTest,
    testing::Values(
        RefusalCase{"EmptyUfrag", Replace(MakeOffer(), "a=ice-ufrag:abcd", "a=ice-ufrag:")},
        RefusalCase{"LongUfrag", Replace(MakeOffer(), "a=ice-ufrag:abcd",
                                         "a=ice-ufrag:" + std::string(257, 'u'))},
        RefusalCase{"LongPwd", Replace(MakeOffer(), "a=ice-pwd:0123456789abcdefghijklmn",
                                       "a=ice-pwd:" + std::string(257, 'p'))},
        RefusalCase{"NoUfrag", Replace(MakeOffer(), "a=ice-ufrag:abcd\r\n", "")},
        RefusalCase{"NoPwd", Replace(MakeOffer(), "a=ice-pwd:0123456789abcdefghijklmn\r\n", "")},
        RefusalCase{"NoFingerprint",
                    Replace(MakeOffer(), "a=fingerprint:sha-256 aa:bb:cc\r\n", "")},
        RefusalCase{"Sha1FingerprintOnly", Replace(MakeOffer(), "a=fingerprint:sha-256 aa:bb:cc",
                                                   "a=fingerprint:sha-1 aa:bb")},
        RefusalCase{"NoVideo", Replace(MakeOffer(), "m=video 9", "m=audio 9")},
        RefusalCase{"VideoPortZeroNotBundled", Replace(MakeOffer(), "m=video 9", "m=video 0")},
        RefusalCase{"BundleOnlyMidNotGrouped",
                    Replace(MakeOffer({"a=bundle-only", "a=rtpmap:102 H264/90000",
                                       "a=fmtp:102 packetization-mode=1"},
                                      "", "a=group:BUNDLE 7\r\n"),
                            "m=video 9", "m=video 0")},
        RefusalCase{"OnlyPacketizationModeZero",
                    MakeOffer({"a=rtpmap:102 H264/90000", "a=fmtp:102 packetization-mode=0"})},
        RefusalCase{"NoH264Or265", MakeOffer({"a=rtpmap:96 VP8/90000"})},
        RefusalCase{
            "VideoLineFieldsMissing",
            Replace(MakeOffer(), "m=video 9 UDP/TLS/RTP/SAVPF 102", "m=video 9 UDP/TLS/RTP/SAVPF")},
        RefusalCase{"Empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the text and the result are required. The middle argument, the codec preference, may be
// null, as in most calls here.
TEST(SdpOfferTest, NullArgumentsAreBadArguments) {
    SdpOffer o;
    EXPECT_EQ(rtc_sdp_parse_offer(nullptr, nullptr, &o), -1);
    EXPECT_EQ(rtc_sdp_parse_offer(MakeOffer().c_str(), nullptr, nullptr), -1);
}

// 256 characters is the last accepted length; LongUfrag covers 257. The whole value is compared,
// so a truncated copy would fail too.
TEST(SdpOfferTest, CredentialAtTheLengthLimitIsKept) {
    std::string u(256, 'u');
    SdpOffer o;
    ASSERT_EQ(
        rtc_sdp_parse_offer(Replace(MakeOffer(), "a=ice-ufrag:abcd", "a=ice-ufrag:" + u).c_str(),
                            nullptr, &o),
        0);
    EXPECT_EQ(std::string(o.ice_ufrag), u);
}

// Three ufrags compete: the one MakeOffer supplies, vvvv in the video section and aaaa in the
// audio section. The video section's wins, whatever else the offer holds.
TEST(SdpOfferTest, VideoSectionCredentialsWinOverEarlierOnes) {
    SdpOffer o;
    ASSERT_EQ(rtc_sdp_parse_offer(
                  MakeOffer({"a=ice-ufrag:vvvv", "a=fingerprint:SHA-256 dd:ee",
                             "a=rtpmap:102 H264/90000", "a=fmtp:102 packetization-mode=1"},
                            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=ice-ufrag:aaaa\r\n")
                      .c_str(),
                  nullptr, &o),
              0);
    EXPECT_STREQ(o.ice_ufrag, "vvvv");
    // The hash name is matched in any case, and the digest is stored in upper case: dd:ee becomes
    // DD:EE.
    EXPECT_STREQ(o.fingerprint, "DD:EE");
    EXPECT_STREQ(o.profile_level_id, "42e01f");  // none offered
}

struct ChoiceCase {
    const char* name;
    std::vector<std::string> video;
    // Null means no preference.
    const char* preferred;
    int codec;
    int pt;
    // 0 when no RTX payload type refers to the chosen one.
    int rtx;
};

class VideoChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(VideoChoiceTest, PicksThePayloadType) {
    const ChoiceCase& c = GetParam();
    SdpOffer o;
    ASSERT_EQ(rtc_sdp_parse_offer(MakeOffer(c.video).c_str(), c.preferred, &o), 0);
    EXPECT_EQ(o.video_codec, c.codec);
    EXPECT_EQ(o.video_pt, c.pt);
    // Stays 0 when H.265 is chosen, so it cannot be read as the chosen payload type in general.
    EXPECT_EQ(o.h264_pt, c.codec == RTC_SDP_CODEC_H264 ? c.pt : 0);
    EXPECT_EQ(o.rtx_pt, c.rtx);
}

// Both codecs, each with its own RTX tied to it by apt. The preference cases can thus show that
// RTX follows the codec: 102 goes with 103, and 49 with 50.
const std::vector<std::string> kBoth = {
    "a=rtpmap:102 H264/90000", "a=fmtp:102 packetization-mode=1;profile-level-id=42e01f",
    "a=rtpmap:103 rtx/90000",  "a=fmtp:103 apt=102",
    "a=rtpmap:49 H265/90000",  "a=fmtp:49 profile-id=1;level-id=93",
    "a=rtpmap:50 rtx/90000",   "a=fmtp:50 apt=49"};

// In the tie, 98 beats 110 although it is listed later, and apt selects 99 as its RTX. For H.265,
// max-recv-level-id 150 lifts 53 above level 120. Level 0150 counts as 150, but 00256 is ignored;
// there 51 wins with level 1, where a tie would have given 49. The apt value 358 is 256 + 102, so
// cutting it to eight bits would wrongly match 102.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoChoiceTest,
    testing::Values(
        ChoiceCase{
            "HighProfileBeatsConstrainedBaseline",
            {"a=rtpmap:102 H264/90000", "a=fmtp:102 profile-level-id=42e01f;packetization-mode=1",
             "a=rtpmap:108 h264/90000", "a=fmtp:108 profile-level-id=640C1F;packetization-mode=1"},
            nullptr,
            RTC_SDP_CODEC_H264,
            108,
            0},
        ChoiceCase{
            "EqualScoresTakeTheLowerNumber",
            {"a=rtpmap:110 H264/90000", "a=fmtp:110 packetization-mode=1;profile-level-id=42e01f",
             "a=rtpmap:98 H264/90000", "a=fmtp:98 packetization-mode=1;profile-level-id=42e01f",
             "a=rtpmap:99 rtx/90000", "a=fmtp:99 apt=98", "a=rtpmap:97 rtx/90000",
             "a=fmtp:97 apt=110"},
            nullptr,
            RTC_SDP_CODEC_H264,
            98,
            99},
        ChoiceCase{"PacketizationModeZeroLeavesH265",
                   {"a=rtpmap:102 H264/90000", "a=fmtp:102 packetization-mode=0",
                    "a=rtpmap:49 HEVC/90000"},
                   nullptr,
                   RTC_SDP_CODEC_H265,
                   49,
                   0},
        ChoiceCase{"NoPreferenceKeepsH264", kBoth, nullptr, RTC_SDP_CODEC_H264, 102, 103},
        ChoiceCase{"PreferenceHevcAnyCase", kBoth, "hevc", RTC_SDP_CODEC_H265, 49, 50},
        ChoiceCase{"PreferenceH265", kBoth, "H265", RTC_SDP_CODEC_H265, 49, 50},
        ChoiceCase{"OtherPreferenceIgnored", kBoth, "VP9", RTC_SDP_CODEC_H264, 102, 103},
        ChoiceCase{
            "H265LevelDecides",
            {"a=rtpmap:49 H265/90000", "a=fmtp:49 profile-id=1;level-id=93",
             "a=rtpmap:51 H265/90000", "a=fmtp:51 profile-id=1;level-id=120",
             "a=rtpmap:53 H265/90000", "a=fmtp:53 profile-id=1;level-id=93;max-recv-level-id=150"},
            nullptr,
            RTC_SDP_CODEC_H265,
            53,
            0},
        ChoiceCase{"H265LevelWithLeadingZerosCounts",
                   {"a=rtpmap:49 H265/90000", "a=fmtp:49 profile-id=1;level-id=0150",
                    "a=rtpmap:51 H265/90000", "a=fmtp:51 profile-id=1;level-id=120"},
                   nullptr,
                   RTC_SDP_CODEC_H265,
                   49,
                   0},
        ChoiceCase{"H265LevelNotBelow256Ignored",
                   {"a=rtpmap:49 H265/90000", "a=fmtp:49 profile-id=1;level-id=00256",
                    "a=rtpmap:51 H265/90000", "a=fmtp:51 profile-id=1;level-id=1 "},
                   nullptr,
                   RTC_SDP_CODEC_H265,
                   51,
                   0},
        ChoiceCase{"RtxWithAptOutOfRangeIgnored",
                   {"a=rtpmap:102 H264/90000", "a=fmtp:102 packetization-mode=1",
                    "a=rtpmap:103 rtx/90000", "a=fmtp:103 apt=358"},
                   nullptr,
                   RTC_SDP_CODEC_H264,
                   102,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// The H.264 values add up from three parts: 100000 for packetization-mode 1, 1000 times the level
// byte, and a profile part. For 42e01f that is 100000 + 31 * 1000 + 200 = 131200, since 1f is 31.
TEST(SdpScoreTest, H264AndH265Scores) {
    EXPECT_EQ(rtc_sdp_h264_score("42e01f", 1), 131200);
    EXPECT_EQ(rtc_sdp_h264_score("640c1f", 1), 131500);
    // Without the mode part: hex 32 is 50, so 50 * 1000 + 500.
    EXPECT_EQ(rtc_sdp_h264_score("640032", 0), 50500);
    EXPECT_EQ(rtc_sdp_h264_score("4D4028", 1), 140300);
    EXPECT_EQ(rtc_sdp_h264_score("", 1), 100000);
    // The profile part is 100 here, against 200 for 42e0, 300 for 4d and 500 for 64.
    EXPECT_EQ(rtc_sdp_h264_score("f4001f", 1), 131100);
    EXPECT_EQ(rtc_sdp_h264_score("42e01", 1), 100200);  // no level without six characters
    // A level that carries the picture beats a better profile's lower one
    // (Main 3.1 holds 3,600 macroblocks a frame, 1080p needs 8,160).
    EXPECT_GT(rtc_sdp_h264_score("42e028", 1), rtc_sdp_h264_score("4d001f", 1));
    // At equal levels the profile decides: 140500 for 64, 140300 for 4d and 140200 for 42e0.
    EXPECT_GT(rtc_sdp_h264_score("640028", 1), rtc_sdp_h264_score("4d0028", 1));
    EXPECT_GT(rtc_sdp_h264_score("4d0028", 1), rtc_sdp_h264_score("42e028", 1));
    // 600 for the profile plus level 93.
    EXPECT_EQ(rtc_sdp_h265_score(1, 93, 0), 693);
    EXPECT_EQ(rtc_sdp_h265_score(0, 0, 0), 300);
    // Here 150 counts instead of 93, and the profile adds only 100.
    EXPECT_EQ(rtc_sdp_h265_score(2, 93, 150), 250);
}

// A failed parse is reported with the offer's text but does not stop the caller, so its field
// checks still run and may add failures of their own.
SdpOffer ParseOk(const std::string& text) {
    SdpOffer o;
    EXPECT_EQ(rtc_sdp_parse_offer(text.c_str(), nullptr, &o), 0) << text;
    return o;
}

// The extra lines land in the application section because they follow its m= line. Each must end
// in CRLF. The empty list leaves MakeOffer's own video lines in place.
std::string WithDataChannel(const std::string& lines) {
    return MakeOffer({}, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\n" + lines);
}

// A missing or malformed value gives 65536. Zero means no limit in SDP and so becomes the upper
// limit of 262144, as does anything larger. The twenty-digit value must end there as well and not
// wrap to a small number.
TEST(SdpOfferTest, MaxMessageSize) {
    struct {
        const char* line;
        uint32_t want;
    } cases[] = {
        {"", 65536},
        {"a=max-message-size:0\r\n", 262144},
        {"a=max-message-size:1073741823\r\n", 262144},
        {"a=max-message-size:99999999999999999999\r\n", 262144},
        {"a=max-message-size:12abc\r\n", 65536},
        {"a=max-message-size:1000\r\n", 1000},
    };
    for (const auto& c : cases) {
        SdpOffer o = ParseOk(WithDataChannel(c.line));
        EXPECT_TRUE(o.datachannel_present);
        EXPECT_EQ(o.max_message_size, c.want) << c.line;
    }
}

TEST(SdpOfferTest, DataChannelSection) {
    SdpOffer o = ParseOk(WithDataChannel("a=sctp-port:5001\r\n"));
    EXPECT_EQ(o.sctp_port, 5001);
    // Port 0 is not usable and is replaced by 5000, the value the browser captures also carry.
    o = ParseOk(WithDataChannel("a=sctp-port:0\r\n"));
    EXPECT_EQ(o.sctp_port, 5000);
    // Without a=mid the application section gets the mid "2", even though no audio section
    // precedes it.
    o = ParseOk(MakeOffer({}, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"));
    EXPECT_STREQ(o.app_mid, "2");
    // The older form, with the port in the format field, is not taken as a data channel. The offer
    // as a whole still parses.
    o = ParseOk(MakeOffer({}, "m=application 9 DTLS/SCTP 5000\r\n"));
    EXPECT_FALSE(o.datachannel_present);
    EXPECT_EQ(o.app_index, -1);
}

// Port 0 would normally mean a rejected section. With a=bundle-only and its mid in the group, the
// video shares the bundle's transport, so the offer is accepted and the port is kept as 0.
TEST(SdpOfferTest, BundleOnlyVideoWithPortZero) {
    SdpOffer o = ParseOk(Replace(
        MakeOffer({"a=bundle-only", "a=rtpmap:102 H264/90000", "a=fmtp:102 packetization-mode=1"},
                  "", "a=group:BUNDLE 0\r\n"),
        "m=video 9", "m=video 0"));
    EXPECT_EQ(o.video_index, 0);
    EXPECT_EQ(o.mlines[0].port, 0);
    EXPECT_TRUE(o.mlines[0].bundle_only);
}

// Ids 1 to 14 fit the one-byte header form; 0 and 15 do not and count as not offered, which is
// stored as 0. A known direction after the slash is accepted, while "3x" and "3/bogus" drop the
// line. The URI must match in case, so "HTTP:" is not recognised.
TEST(SdpOfferTest, HeaderExtensionIds) {
    struct {
        const char* line;
        int transport_cc;
        int playout;
    } cases[] = {
        {"a=extmap:3/sendonly " RTC_SDP_TRANSPORT_CC_URI, 3, 0},
        {"a=extmap:15 " RTC_SDP_TRANSPORT_CC_URI, 0, 0},
        {"a=extmap:0 " RTC_SDP_TRANSPORT_CC_URI, 0, 0},
        {"a=extmap:3x " RTC_SDP_TRANSPORT_CC_URI, 0, 0},
        {"a=extmap:3/bogus " RTC_SDP_TRANSPORT_CC_URI, 0, 0},
        {"a=extmap:14 " RTC_SDP_PLAYOUT_DELAY_URI, 0, 14},
        {"a=extmap:6 HTTP://www.webrtc.org/experiments/rtp-hdrext/playout-delay", 0, 0},
    };
    // The H.264 lines are repeated because a list passed to MakeOffer replaces its default ones,
    // and an offer without a usable codec is refused.
    for (const auto& c : cases) {
        SdpOffer o = ParseOk(
            MakeOffer({"a=rtpmap:102 H264/90000", "a=fmtp:102 packetization-mode=1", c.line}));
        EXPECT_EQ(o.transport_cc_id, c.transport_cc) << c.line;
        EXPECT_EQ(o.playout_delay_id, c.playout) << c.line;
    }
    // Extension lines outside the video section do not count.
    SdpOffer o = ParseOk(MakeOffer(
        {}, "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=extmap:4 " RTC_SDP_TRANSPORT_CC_URI "\r\n"));
    EXPECT_EQ(o.transport_cc_id, 0);
}

// Seven of the first eight lines must be dropped for different reasons, so that fe80::1 ends up in
// the first slot.
TEST(SdpOfferTest, Candidates) {
    std::string lines;
    lines += "a=candidate:1 1 udp 2122260223 abcd-1234.local 5000 typ host\r\n";
    lines += "a=candidate:1 1 tcp 2122260223 192.0.2.1 5000 typ host\r\n";
    // Component 2 belongs to RTCP on its own port, which is not needed when RTP and RTCP share
    // one.
    lines += "a=candidate:1 2 udp 2122260223 192.0.2.1 5001 typ host\r\n";
    lines += "a=candidate:1 1 udp 2122260223 192.0.2.1 0 typ host\r\n";
    // Above 65535; kept in 16 bits it would turn into 4464.
    lines += "a=candidate:1 1 udp 2122260223 192.0.2.1 70000 typ host\r\n";
    // The word after typ is missing.
    lines += "a=candidate:1 1 udp 2122260223 192.0.2.1 5002 typ\r\n";
    // The first usable line. The transport name is accepted in upper case, and the next line shows
    // that it does not matter for spotting a duplicate.
    lines += "a=candidate:1 1 UDP 2122260223 fe80::1 5003 typ host\r\n";
    lines += "a=candidate:1 1 udp 2122260223 fe80::1 5003 typ host\r\n";  // duplicate
    for (int i = 0; i < 16; i++) {
        lines += "a=candidate:2 1 udp 1 127.0.0." + std::to_string(i + 1) + " 4000 typ host\r\n";
    }
    SdpOffer o = ParseOk(MakeOffer({}, "", lines));
    // Fatal, because the checks below read slots 0 and 15.
    ASSERT_EQ(o.candidate_count, 16);
    EXPECT_STREQ(o.candidates[0].address, "fe80::1");
    EXPECT_EQ(o.candidates[0].port, 5003);
    EXPECT_STREQ(o.candidates[15].address, "127.0.0.15");  // the 17th distinct one is dropped
}

// Audio needs Opus at 48000 with two channels and a browser that is willing to receive. With one
// channel no payload type is found; with sendonly it is found, but audio stays off. Stereo is set
// by stereo=1 or sprop-stereo=1, even after a space, and stereo=10 must not match as a prefix. A
// section without a=mid gets "1".
TEST(SdpOfferTest, AudioSection) {
    struct {
        const char* section;
        int enabled;
        int opus;
        int stereo;
        const char* mid;
    } cases[] = {
        {"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:a\r\na=rtpmap:111 opus/48000/2\r\n"
         "a=fmtp:111 minptime=10; stereo=1\r\n",
         1, 111, 1, "a"},
        {"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 OPUS/48000/2\r\n"
         "a=fmtp:111 sprop-stereo=1\r\na=sendrecv\r\n",
         1, 111, 1, "1"},
        {"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/1\r\n", 0, 0, 0, "1"},
        {"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\na=sendonly\r\n", 0, 111,
         0, "1"},
        {"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n"
         "a=fmtp:111 stereo=10\r\n",
         1, 111, 0, "1"},
    };
    for (const auto& c : cases) {
        SdpOffer o = ParseOk(MakeOffer({}, c.section));
        EXPECT_EQ(o.audio_enabled, c.enabled) << c.section;
        EXPECT_EQ(o.opus_pt, c.opus) << c.section;
        EXPECT_EQ(o.stereo, c.stereo) << c.section;
        EXPECT_STREQ(o.audio_mid, c.mid) << c.section;
    }
}

// Setup values are matched in any case, and a session-level direction is only a fallback for
// sections that have none.
TEST(SdpOfferTest, SetupAndDirections) {
    SdpOffer o = ParseOk(MakeOffer({}, "", "a=setup:PASSIVE\r\na=sendonly\r\n"));
    EXPECT_EQ(o.setup, RTC_SDP_SETUP_PASSIVE);
    EXPECT_EQ(o.mlines[0].direction, RTC_SDP_RECVONLY);  // the section's own line wins
    // Replacing the section's a=recvonly removes its own direction, so the session's inactive
    // applies. The same swap puts a=setup inside the section, where it is read as well.
    o = ParseOk(
        Replace(MakeOffer({}, "", "a=inactive\r\n"), "a=recvonly\r\n", "a=setup:active\r\n"));
    EXPECT_EQ(o.setup, RTC_SDP_SETUP_ACTIVE);
    EXPECT_EQ(o.mlines[0].direction, RTC_SDP_INACTIVE);  // session default
}

// The star applies to every payload type, so nack counts for 102, and extra spaces before
// transport-cc are accepted. The ccm fir line names 101, which is not the chosen type. Plain nack
// does not imply nack pli.
TEST(SdpOfferTest, FeedbackWildcardAndSurplusLines) {
    std::vector<std::string> video = {"a=rtpmap:102 H264/90000", "a=fmtp:102 packetization-mode=1",
                                      "a=rtcp-fb:* nack",        "a=rtcp-fb:102   transport-cc",
                                      "a=rtcp-fb:102 goog-remb", "a=rtcp-fb:101 ccm fir"};
    std::string tail;
    // With the video section this makes at least eleven, of which only eight are stored.
    for (int i = 0; i < 10; i++) {
        tail += "m=text 9 RTP/AVP 0\r\n";
    }
    // The ufrag belongs to a surplus section and must not replace "abcd". The line of 5000
    // characters must not make the parse fail.
    tail += "a=ice-ufrag:late\r\n" + std::string(5000, 'x') + "\r\n";
    SdpOffer o = ParseOk(MakeOffer(video, tail));
    EXPECT_TRUE(o.fb_nack);
    EXPECT_TRUE(o.fb_transport_cc);
    EXPECT_FALSE(o.fb_ccm_fir);
    EXPECT_FALSE(o.fb_nack_pli);
    EXPECT_EQ(o.mline_count, 8);
    EXPECT_STREQ(o.ice_ufrag, "abcd");
}

}  // namespace

}  // namespace marlune

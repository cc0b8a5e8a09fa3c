/*
 * Checks the text that rtc_sdp_write_answer produces for parsed offers. The fixture fills params_
 * with working defaults; a test changes the fields it cares about and then calls Write, which
 * parses the offer, runs the writer on a buffer of chosen size and splits the result into lines.
 * Tests compare whole lines, so a stray space or a changed number fails. params_ only points into
 * offer_, addresses_ and address_ptrs_, so those members must stay alive and unchanged until the
 * writer has run.
 */
#include "rtc/sdp/sdp_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/rtc/sdp/sdp_test_util.h"

namespace marlune {

namespace {

const char kFingerprint[] =
    "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:"
    "E8:F9";

// One run of the writer: its return code, the text up to the first zero byte, and that text split
// into lines without their CRLF.
struct Answer {
    int rc;
    std::string text;
    std::vector<std::string> lines;

    size_t Count(const std::string& line) const {
        size_t n = 0;
        for (const auto& l : lines) {
            // Adds 1 for an exact match of the whole line, so "a=rtcp-fb:49 nack" does not count
            // "a=rtcp-fb:49 nack pli".
            n += l == line;
        }
        return n;
    }
    // Index of the first line equal to `line`, or -1.
    int Find(const std::string& line, int from = 0) const {
        // A negative start, such as the result of an earlier failed search, turns into a huge
        // index. The loop then does not run and the result is -1 again.
        for (size_t i = from; i < lines.size(); i++) {
            if (lines[i] == line) {
                return (int)i;
            }
        }
        return -1;
    }
};

class AnswerTest : public testing::Test {
  protected:
    void SetUp() override {
        params_.ufrag = "Ufrag123";
        params_.pwd = "Pwd456789012345678901234";
        params_.fingerprint = kFingerprint;
        // Role 1 is answered as a=setup:passive and role 0 as a=setup:active.
        params_.dtls_role = 1;
        // The answer prints SSRCs in decimal: 0x11111111 appears as 286331153, 0x22222222 as
        // 572662306 and 0x33333333 as 858993459.
        params_.video_ssrc = 0x11111111;
        params_.rtx_ssrc = 0x22222222;
        params_.audio_ssrc = 0x33333333;
        params_.audio = 1;
        params_.datachannel = 1;
        params_.session_version = 2;
        params_.port = 50000;
        SetAddresses({"127.0.0.1"});
    }

    // Keeps the strings and the pointer array in members, because params_ stores only a pointer to
    // the array. The pointers are rebuilt after the strings have moved in, and data() is taken
    // last, once the array can no longer grow.
    void SetAddresses(std::vector<std::string> a) {
        addresses_ = std::move(a);
        address_ptrs_.clear();
        for (const auto& s : addresses_) {
            address_ptrs_.push_back(s.c_str());
        }
        params_.addresses = address_ptrs_.data();
        params_.address_count = address_ptrs_.size();
    }

    Answer Write(const std::string& offer_text, size_t capacity = 16384) {
        EXPECT_EQ(rtc_sdp_parse_offer(offer_text.c_str(), preferred_, &offer_), 0) << offer_text;
        params_.offer = &offer_;
        // The filler is not zero, so a missing terminator shows up as extra characters in the
        // text. strnlen keeps the read inside the buffer in that case.
        std::vector<char> buf(capacity, '\x7f');
        Answer a;
        a.rc = rtc_sdp_write_answer(&params_, buf.data(), buf.size());
        a.text = std::string(buf.data(), strnlen(buf.data(), buf.size()));
        size_t start = 0;
        while (start < a.text.size()) {
            size_t end = a.text.find("\r\n", start);
            if (end == std::string::npos) {
                // An unterminated tail is kept as a line of its own, so a truncated answer stays
                // visible. A text that ends in CRLF adds no empty last line.
                a.lines.push_back(a.text.substr(start));
                break;
            }
            a.lines.push_back(a.text.substr(start, end - start));
            start = end + 2;
        }
        return a;
    }

    SdpOffer offer_;
    SdpAnswerParams params_ = {};
    const char* preferred_ = nullptr;
    std::vector<std::string> addresses_;
    std::vector<const char*> address_ptrs_;
};

TEST_F(AnswerTest, ThreeSectionsFromTheBrowserOffer) {
    SetAddresses({"127.0.0.1", "::1"});
    Answer a = Write(ReadFixture("chromium_video_audio_datachannel.sdp"));
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.text.substr(a.text.size() - 2), "\r\n");
    // The session part is exactly seven lines, which is why the video section is required at index
    // 7 below.
    std::vector<std::string> head(a.lines.begin(), a.lines.begin() + 7);
    EXPECT_EQ(head,
              (std::vector<std::string>{"v=0", "o=- 4219847261 2 IN IP4 127.0.0.1", "s=-", "t=0 0",
                                        "a=group:BUNDLE 0 1 2", "a=extmap-allow-mixed",
                                        "a=msid-semantic: WMS desktop-video desktop-audio"}));
    int video = a.Find("m=video 50000 UDP/TLS/RTP/SAVPF 116 117");
    int audio = a.Find("m=audio 50000 UDP/TLS/RTP/SAVPF 111");
    int app = a.Find("m=application 50000 UDP/DTLS/SCTP webrtc-datachannel");
    ASSERT_EQ(video, 7);
    ASSERT_GT(audio, video);
    ASSERT_GT(app, audio);
    std::vector<std::string> video_lines(a.lines.begin() + video, a.lines.begin() + audio);
    // Comparing the complete list fixes the order of the lines as well as their content. The
    // second address appears only as candidate 2, whose priority is 256 lower than the first:
    // 2122260223 - 256 = 2122259967.
    EXPECT_EQ(
        video_lines,
        (std::vector<std::string>{
            "m=video 50000 UDP/TLS/RTP/SAVPF 116 117",
            "c=IN IP4 127.0.0.1",
            "a=rtcp:50000 IN IP4 127.0.0.1",
            "a=ice-ufrag:Ufrag123",
            "a=ice-pwd:Pwd456789012345678901234",
            "a=ice-options:trickle",
            std::string("a=fingerprint:sha-256 ") + kFingerprint,
            "a=setup:passive",
            "a=mid:0",
            "a=sendonly",
            "a=msid:desktop-video screen",
            "a=rtcp-mux",
            "a=rtcp-rsize",
            "a=rtpmap:116 H264/90000",
            "a=rtcp-fb:116 ccm fir",
            "a=rtcp-fb:116 nack pli",
            "a=rtcp-fb:116 nack",
            "a=rtcp-fb:116 transport-cc",
            "a=fmtp:116 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f",
            "a=rtpmap:117 rtx/90000",
            "a=fmtp:117 apt=116",
            "a=ssrc-group:FID 286331153 572662306",
            "a=ssrc:286331153 cname:orbetyl",
            "a=ssrc:286331153 msid:desktop-video screen",
            "a=ssrc:572662306 cname:orbetyl",
            "a=ssrc:572662306 msid:desktop-video screen",
            "a=extmap:5 " RTC_SDP_PLAYOUT_DELAY_URI,
            "a=extmap:4 " RTC_SDP_TRANSPORT_CC_URI,
            "a=candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host generation 0",
            "a=candidate:2 1 udp 2122259967 ::1 50000 typ host generation 0",
            "a=end-of-candidates",
        }));
    std::vector<std::string> audio_lines(a.lines.begin() + audio, a.lines.begin() + app);
    // The audio section repeats the ICE and DTLS lines but carries no candidates, since those
    // belong to the first answered section. It still ends with a=end-of-candidates.
    EXPECT_EQ(audio_lines, (std::vector<std::string>{
                               "m=audio 50000 UDP/TLS/RTP/SAVPF 111",
                               "c=IN IP4 127.0.0.1",
                               "a=rtcp:50000 IN IP4 127.0.0.1",
                               "a=ice-ufrag:Ufrag123",
                               "a=ice-pwd:Pwd456789012345678901234",
                               "a=ice-options:trickle",
                               std::string("a=fingerprint:sha-256 ") + kFingerprint,
                               "a=setup:passive",
                               "a=mid:1",
                               "a=sendonly",
                               "a=msid:desktop-audio system-audio",
                               "a=rtcp-mux",
                               "a=rtpmap:111 opus/48000/2",
                               "a=fmtp:111 minptime=10;useinbandfec=1",
                               "a=ssrc:858993459 cname:orbetyl",
                               "a=ssrc:858993459 msid:desktop-audio system-audio",
                               "a=end-of-candidates",
                           }));
    std::vector<std::string> app_lines(a.lines.begin() + app, a.lines.end());
    // The data channel section has no RTCP, direction or SSRC lines, because it carries no RTP.
    EXPECT_EQ(app_lines, (std::vector<std::string>{
                             "m=application 50000 UDP/DTLS/SCTP webrtc-datachannel",
                             "c=IN IP4 127.0.0.1",
                             "a=ice-ufrag:Ufrag123",
                             "a=ice-pwd:Pwd456789012345678901234",
                             "a=ice-options:trickle",
                             std::string("a=fingerprint:sha-256 ") + kFingerprint,
                             "a=setup:passive",
                             "a=mid:2",
                             "a=sctp-port:5000",
                             "a=max-message-size:262144",
                             "a=end-of-candidates",
                         }));
}

TEST_F(AnswerTest, SendonlyAudioIsInactiveButBundled) {
    // A peer that only sends audio has no use for ours. The section stays accepted, with a real
    // port and a place in the bundle, but its direction becomes inactive. Format 0 is dropped
    // because Opus is on offer.
    Answer a = Write(MakeOffer({},
                               "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\na=mid:1\r\na=sendonly\r\n"
                               "a=rtpmap:111 opus/48000/2\r\n"));
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.Count("a=group:BUNDLE 0 1"), 1u);
    int m = a.Find("m=audio 50000 UDP/TLS/RTP/SAVPF 111");
    ASSERT_GT(m, 0);
    // The search starts at the audio line, so that a match in the video section cannot be taken
    // for it.
    EXPECT_EQ(a.Find("a=inactive", m), a.Find("a=mid:1", m) + 1);
    EXPECT_EQ(a.Count("a=rtpmap:111 opus/48000/2"), 1u);
    // One for each accepted section, here video and the inactive audio.
    EXPECT_EQ(a.Count("a=end-of-candidates"), 2u);
}

TEST_F(AnswerTest, InactiveAudioWithoutOpusKeepsTheFirstFormat) {
    // An m= line has to name at least one format, so without Opus the answer keeps 0, the first of
    // the two offered.
    Answer a = Write(MakeOffer({}, "m=audio 9 UDP/TLS/RTP/SAVPF 0 8\r\na=inactive\r\n"));
    ASSERT_EQ(a.rc, 0);
    EXPECT_GT(a.Find("m=audio 50000 UDP/TLS/RTP/SAVPF 0"), 0);
    EXPECT_EQ(a.Count("a=mid:1"), 1u);  // default mid of the audio section
    EXPECT_EQ(a.Count("a=group:BUNDLE 0 1"), 1u);
}

TEST_F(AnswerTest, AudioNotWantedIsRejected) {
    // Turning audio off on our side rejects the section with port 0, unlike the inactive case
    // above. It must still be present, because an answer has to mirror every m= line of the offer.
    params_.audio = 0;
    Answer a = Write(ReadFixture("chromium_video_audio.sdp"));
    ASSERT_EQ(a.rc, 0);
    int m = a.Find("m=audio 0 UDP/TLS/RTP/SAVPF 111");
    ASSERT_GT(m, 0);
    EXPECT_EQ(a.lines[m + 1], "c=IN IP4 0.0.0.0");
    EXPECT_EQ(a.lines[m + 2], "a=mid:1");
    EXPECT_EQ(a.lines[m + 3], "a=inactive");
    EXPECT_EQ(a.Count("a=group:BUNDLE 0"), 1u);
}

TEST_F(AnswerTest, SecondVideoLineIsRejectedAndUnbundled) {
    // The offer bundles all three sections, but only the first video line is accepted. The two
    // rejected ones keep their places with port 0 and drop out of the group, which shrinks from "0
    // 1 t" to "0".
    Answer a = Write(MakeOffer({},
                               "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n"
                               "m=text 9 RTP/AVP 0\r\na=mid:t\r\n",
                               "a=group:BUNDLE 0 1 t\r\n"));
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.Count("a=group:BUNDLE 0"), 1u);
    int m = a.Find("m=video 0 UDP/TLS/RTP/SAVPF 96");
    ASSERT_GT(m, 0);
    EXPECT_EQ(a.lines[m + 2], "a=mid:1");  // its index when it has no mid
    EXPECT_EQ(a.lines[m + 3], "a=inactive");
    EXPECT_EQ(a.Count("m=text 0 RTP/AVP 0"), 1u);
    EXPECT_EQ(a.Count("a=mid:t"), 1u);
    EXPECT_EQ(a.Count("a=end-of-candidates"), 1u);
}

TEST_F(AnswerTest, BundleFollowsTheOfferOrder) {
    // The group lists the mids in a different order from the sections, so the test can tell which
    // of the two orders the answer follows.
    std::string offer =
        "v=0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 2 0 1\r\n"
        "a=ice-ufrag:abcd\r\na=ice-pwd:0123456789abcdefghijklmn\r\na=fingerprint:sha-256 AA\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=mid:0\r\na=rtpmap:102 H264/90000\r\n"
        "a=fmtp:102 packetization-mode=1\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\na=rtpmap:111 opus/48000/2\r\n"
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\n";
    Answer a = Write(offer);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.Count("a=group:BUNDLE 2 0 1"), 1u);
    // Candidates go to the first answered section, the video one.
    EXPECT_EQ(a.Find("a=candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host generation 0"),
              a.Find("a=end-of-candidates") - 1);
}

TEST_F(AnswerTest, CandidatesGoToTheFirstAnsweredSection) {
    // This offer has neither mids nor a group. The default mids go by kind, 2 for the data channel
    // and 0 for video, and the group lists them in section order, giving "2 0".
    std::string offer =
        "v=0\r\ns=-\r\nt=0 0\r\n"
        "a=ice-ufrag:abcd\r\na=ice-pwd:0123456789abcdefghijklmn\r\na=fingerprint:sha-256 AA\r\n"
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=rtpmap:102 H264/90000\r\n"
        "a=fmtp:102 packetization-mode=1\r\n";
    Answer a = Write(offer);
    ASSERT_EQ(a.rc, 0);
    int app = a.Find("m=application 50000 UDP/DTLS/SCTP webrtc-datachannel");
    int video = a.Find("m=video 50000 UDP/TLS/RTP/SAVPF 102");
    ASSERT_LT(app, video);
    // Lying between the two m= lines means that the candidate belongs to the data channel section,
    // although video is also accepted.
    EXPECT_GT(a.Find("a=candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host generation 0"), app);
    EXPECT_LT(a.Find("a=candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host generation 0"),
              video);
    EXPECT_EQ(a.Count("a=group:BUNDLE 2 0"), 1u);
}

TEST_F(AnswerTest, H265AnswerFiltersTheFmtp) {
    // Has to be set before Write, because the codec choice is made while the offer is parsed.
    preferred_ = "H265";
    params_.rtx_ssrc = 0;  // no RTX: nack is not answered either
    Answer a = Write(
        MakeOffer({"a=rtpmap:49 H265/90000",
                   "a=fmtp:49 level-id=93; sprop-max-don-diff=2;tx-mode=SRST", "a=rtcp-fb:49 nack",
                   "a=rtcp-fb:49 nack pli", "a=rtpmap:50 rtx/90000", "a=fmtp:50 apt=49"}));
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.Count("m=video 50000 UDP/TLS/RTP/SAVPF 49"), 1u);
    EXPECT_EQ(a.Count("a=rtpmap:49 H265/90000"), 1u);
    // The space after the first semicolon is gone and sprop-max-don-diff went from 2 to 0; the
    // other parameters pass through unchanged.
    EXPECT_EQ(a.Count("a=fmtp:49 level-id=93;sprop-max-don-diff=0;tx-mode=SRST"), 1u);
    EXPECT_EQ(a.Count("a=rtcp-fb:49 nack pli"), 1u);
    EXPECT_EQ(a.Count("a=rtcp-fb:49 nack"), 0u);
    EXPECT_EQ(a.Count("a=rtpmap:50 rtx/90000"), 0u);
    EXPECT_EQ(a.Count("a=ssrc:286331153 cname:orbetyl"), 1u);
}

TEST_F(AnswerTest, DerivedValues) {
    // The empty entry gets no candidate but still uses up its number. The third address is
    // therefore candidate 3, with a priority 2 * 256 below the first: 2122260223 - 512 =
    // 2122259711.
    SetAddresses({"::1", "", "127.0.0.1"});
    // Port 0 is written as 9, the usual SDP placeholder port, in the m=, a=rtcp and candidate
    // lines alike.
    params_.port = 0;
    // Version 0 falls back to 2 in the o= line.
    params_.session_version = 0;
    params_.dtls_role = 0;
    Answer a = Write(MakeOffer());
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.Count("o=- 4219847261 2 IN IP4 127.0.0.1"), 1u);
    EXPECT_EQ(a.Count("m=video 9 UDP/TLS/RTP/SAVPF 102"), 1u);
    // The connection line takes the family of the first address, while the o= line stays IPv4.
    EXPECT_EQ(a.Count("c=IN IP6 ::1"), 1u);
    EXPECT_EQ(a.Count("a=rtcp:9 IN IP6 ::1"), 1u);
    EXPECT_EQ(a.Count("a=setup:active"), 1u);
    EXPECT_EQ(a.Count("a=inactive"), 0u);
    EXPECT_EQ(a.Count("a=candidate:1 1 udp 2122260223 ::1 9 typ host generation 0"), 1u);
    EXPECT_EQ(a.Count("a=candidate:3 1 udp 2122259711 127.0.0.1 9 typ host generation 0"), 1u);
    EXPECT_EQ(a.Count("a=extmap:4 " RTC_SDP_TRANSPORT_CC_URI), 0u);
}

TEST_F(AnswerTest, CapacityLimits) {
    std::string offer = ReadFixture("chromium_video_audio_datachannel.sdp");
    Answer full = Write(offer);
    ASSERT_EQ(full.rc, 0);
    // The writer needs the whole text plus one byte for the terminating zero, so this is the
    // smallest capacity that can succeed.
    size_t need = full.text.size() + 1;
    EXPECT_EQ(Write(offer, need).rc, 0);
    EXPECT_EQ(Write(offer, need - 1).rc, -1);  // no room for the terminating zero
    size_t last_line = full.lines.back().size() + 2;
    // The last line is a=end-of-candidates, 19 characters plus CRLF, so this capacity is 20 bytes
    // short. The writer must leave whole lines and a terminator behind, not part of the line that
    // did not fit.
    Answer cut = Write(offer, need - last_line + 1);  // all but the last line
    EXPECT_EQ(cut.rc, -1);
    EXPECT_EQ(cut.text, full.text.substr(0, full.text.size() - last_line));
    EXPECT_EQ(Write(offer, 255).rc, -1);
}

TEST_F(AnswerTest, MissingArguments) {
    char buf[512];
    EXPECT_EQ(rtc_sdp_write_answer(nullptr, buf, sizeof buf), -1);
    // SetUp leaves params_.offer null, and Write, which would set it, has not been called here.
    EXPECT_EQ(rtc_sdp_write_answer(&params_, buf, sizeof buf), -1);  // no offer
    ASSERT_EQ(rtc_sdp_parse_offer(MakeOffer().c_str(), nullptr, &offer_), 0);
    params_.offer = &offer_;
    EXPECT_EQ(rtc_sdp_write_answer(&params_, nullptr, 4096), -1);
    // Each case starts from a new copy of the complete parameters, so that exactly one thing is
    // missing at a time.
    SdpAnswerParams p = params_;
    p.address_count = 0;
    EXPECT_EQ(rtc_sdp_write_answer(&p, buf, sizeof buf), -1);
    p = params_;
    p.fingerprint = nullptr;
    EXPECT_EQ(rtc_sdp_write_answer(&p, buf, sizeof buf), -1);
    const char* empty[] = {""};
    p = params_;
    // An empty address is skipped when others remain, as DerivedValues shows, but here nothing
    // usable is left.
    p.addresses = empty;
    p.address_count = 1;
    EXPECT_EQ(rtc_sdp_write_answer(&p, buf, sizeof buf), -1);
}

TEST(SdpFmtpFilterTest, Table) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"level-id=93; sprop-max-don-diff=2;tx-mode=SRST",
         "level-id=93;sprop-max-don-diff=0;tx-mode=SRST"},
        {" ;; a=1 \t; ;b=2;", "a=1;b=2"},
        {"SPROP-MAX-DON-DIFF=7", "sprop-max-don-diff=0"},
        {"", ""},
        {";;  ;", ""},
    };
    // The rows show that blanks and tabs around items are trimmed, empty items vanish and no
    // semicolon is left at the end. The special parameter is matched in either case and written in
    // lower case with the value 0.
    for (const auto& c : cases) {
        char out[144];
        rtc_sdp_filter_fmtp(c.in, out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    std::string lng;
    // Ten items of 5 characters and thirty of 6 make 230, well beyond the 143 that fit next to the
    // terminator.
    for (int i = 0; i < 40; i++) {
        lng += "p" + std::to_string(i) + "=1;";
    }
    char out[144];
    rtc_sdp_filter_fmtp(lng.c_str(), out);
    EXPECT_EQ(strlen(out), 143u);
    // The cut falls in the middle of an item: p0 to p24 take 50 + 90 = 140 characters, so the
    // output ends with "p25".
    EXPECT_EQ(std::string(out), lng.substr(0, 143));
}

}  // namespace

}  // namespace marlune

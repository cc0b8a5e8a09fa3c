// The peer's interface without a browser: creation, the argument and limit
// rules of its operations, and a failing I/O loop reporting the failure.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rtc/peer/rtc_peer.h"
#include "rtc/peer/rtc_peer_internal.h"

namespace marlune {

namespace {

// A browser's offer with its candidates replaced by one on loopback (the
// discard port), so that a running peer's checks stay on this machine.
std::string Offer(const std::string& fixture = "chromium_video_audio_datachannel.sdp") {
    std::ifstream in(std::string(MARLUNE_SOURCE_DIR) + "/tests/rtc/sdp/fixtures/" + fixture);
    std::stringstream s;
    s << in.rdbuf();
    // Strips every candidate line of the fixture first, so that the one added next is the only
    // address the peer can learn from the offer.
    std::string text = std::regex_replace(s.str(), std::regex("a=candidate:[^\r\n]*\r?\n"), "");
    // Inserts the candidate after the first a=setup line only; later media sections stay without
    // one.
    return std::regex_replace(text, std::regex("(a=setup:[a-z]+\r?\n)"),
                              "$1a=candidate:1 1 udp 2122260223 127.0.0.1 9 typ host\r\n",
                              std::regex_constants::format_first_only);
}

// Replaces every occurrence, searching from the beginning again after each change. The new text
// must therefore not contain the old one, and the old one must not be empty, or the loop would not
// end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    size_t at;
    while ((at = text.find(from)) != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

const char* const kLoopback[] = {"127.0.0.1"};

// Lets a test own a peer through a unique_ptr, so that it is also destroyed when an ASSERT leaves
// the test early. A peer that is destroyed in its own callback must not be held this way.
struct PeerDeleter {
    void operator()(RtcPeer* p) const { rtc_peer_destroy(p); }
};
using PeerPtr = std::unique_ptr<RtcPeer, PeerDeleter>;

// Three random numbers go in and three distinct, non-zero SSRCs must come out. Usable values stay
// as they are; a zero or a repeat is replaced by the first SSRC xor a constant. With 5, 5, 5 the
// second becomes 5 ^ 0xA5A55A5A and the third 5 ^ 0x41554449. If the first equals that constant
// the xor gives 0, so a fixed value steps in: 0x52545801 for the second, 0x41554401 for the third.
TEST(PeerSsrc, FallbacksKeepTheThreeApartAndNonZero) {
    struct Case {
        uint32_t random[3];
        uint32_t expected[3];
    } cases[] = {
        {{0, 0, 0}, {0x4C41524Bu, 0x4C41524Bu ^ 0xA5A55A5Au, 0x4C41524Bu ^ 0x41554449u}},
        {{0xA5A55A5Au, 0, 7}, {0xA5A55A5Au, 0x52545801u, 7}},
        {{5, 5, 5}, {5, 5 ^ 0xA5A55A5Au, 5 ^ 0x41554449u}},
        {{0x41554449u, 9, 0}, {0x41554449u, 9, 0x41554401u}},
        {{1, 2, 3}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        uint32_t out[3];
        rtc_peer_choose_ssrcs(c.random, out);
        EXPECT_EQ(out[0], c.expected[0]);
        EXPECT_EQ(out[1], c.expected[1]);
        EXPECT_EQ(out[2], c.expected[2]);
    }
}

TEST(Peer, NullPeerIsIgnoredEverywhere) {
    char answer[512];
    RtcPeerStats stats;
    rtc_peer_destroy(nullptr);
    rtc_peer_set_max_bitrate(nullptr, 1);
    rtc_peer_set_preferred_codec(nullptr, "H265");
    // The structure is uninitialised before the call, so the check after it relies on the
    // statistics being cleared even without a peer.
    rtc_peer_get_stats(nullptr, &stats);
    EXPECT_EQ(stats.media_ready, 0);
    EXPECT_EQ(rtc_peer_accept_offer(nullptr, "v=0", kLoopback, 1, answer, sizeof answer),
              RTC_PEER_ERR_ARGS);
    EXPECT_EQ(rtc_peer_renegotiate(nullptr, "v=0", kLoopback, 1, answer, sizeof answer),
              RTC_PEER_ERR_ARGS);
    uint8_t byte = 0;
    EXPECT_EQ(rtc_peer_send_audio(nullptr, &byte, 1, 0), RTC_PEER_ERR_ARGS);
    EXPECT_EQ(rtc_peer_send_data(nullptr, &byte, 1), RTC_PEER_ERR_ARGS);
}

// Callers tell failures apart by value and show their text: no two codes
// may share either.
TEST(Peer, EveryResultCodeHasItsOwnValueAndText) {
    // The list is kept by hand: a new error code is checked for a clash only once it is added
    // here.
    const int codes[] = {
        RTC_PEER_ERR_ARGS,          RTC_PEER_ERR_ALREADY_ACCEPTED, RTC_PEER_ERR_BAD_OFFER,
        RTC_PEER_ERR_VIDEO_CHANGED, RTC_PEER_ERR_ANSWER_SPACE,     RTC_PEER_ERR_NO_THREAD,
        RTC_PEER_ERR_SETUP,         RTC_PEER_ERR_NOT_ACCEPTED,     RTC_PEER_ERR_NOT_READY,
        RTC_PEER_ERR_NO_CHANNEL,    RTC_PEER_ERR_QUEUE_FULL,       RTC_PEER_ERR_NO_MEMORY,
        RTC_PEER_ERR_NO_MEDIA_PORT};
    std::set<int> values;
    std::set<std::string> texts;
    for (int code : codes) {
        EXPECT_LT(code, 0);
        // insert reports false in second when the value is already in the set, which is how a
        // duplicate shows.
        EXPECT_TRUE(values.insert(code).second) << code;
        std::string text = rtc_peer_result_text(code);
        // This is the fallback text, so a code that has no text of its own is caught here.
        EXPECT_NE(text, "unknown result") << code;
        EXPECT_NE(text, "ok") << code;
        EXPECT_TRUE(texts.insert(text).second) << code << " " << text;
    }
    EXPECT_STREQ(rtc_peer_result_text(RTC_PEER_OK), "ok");
    // Sending video returns the number of packets, so positive results have to read as success.
    EXPECT_STREQ(rtc_peer_result_text(12), "ok") << "a packet count";
    EXPECT_STREQ(rtc_peer_result_text(-1000), "unknown result");
}

// A dual-stack UDP socket on the wildcard address, as the peer binds; -1
// when the port is taken.
int TakeUdpPort(uint16_t port) {
    // The returned socket keeps the port occupied until the caller closes it. Port 0 lets the
    // system choose a free one, which BoundPort then reads.
    int s = socket(AF_INET6, SOCK_DGRAM, 0);
    int off = 0;
    // With IPV6_V6ONLY off the wildcard bind covers IPv4 as well, so it collides with a holder of
    // the port in either family.
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any = {};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        close(s);
        return -1;
    }
    return s;
}

uint16_t BoundPort(int s) {
    sockaddr_in6 local = {};
    socklen_t length = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin6_port);
}

// The port of the host candidate the answer announces.
int AnsweredPort(RtcPeer* peer) {
    // Accepts an offer on the peer in order to get an answer, so it works once per peer: a second
    // call is refused and gives -1, as does an answer without a matching candidate.
    std::vector<char> answer(16384);
    const std::string offer = Offer();
    if (rtc_peer_accept_offer(peer, offer.c_str(), kLoopback, 1, answer.data(), answer.size()) !=
        0) {
        return -1;
    }
    std::cmatch m;
    // Matches a UDP host candidate of component 1 and captures the number after its address. The
    // match points into the answer buffer, which therefore has to live until the number is
    // converted.
    if (!std::regex_search(answer.data(), m,
                           std::regex("a=candidate:\\S+ 1 udp \\d+ \\S+ (\\d+) typ host"))) {
        return -1;
    }
    return std::stoi(m[1]);
}

// The media socket keeps to its range: a port another program holds is
// passed over, and a range with every port taken says so instead of
// falling back to a port the firewall does not open.
TEST(Peer, TheMediaSocketTakesTheFirstFreePortOfItsRange) {
    // Two neighbouring ports that are free now; the first is kept taken.
    int taken = -1;
    uint16_t first = 0;
    // Keeps a system-chosen port only if the next one can be bound too. If the probe got 40000 and
    // 40001 is free, 40001 is released for the peer and 40000 stays held; otherwise the probe is
    // closed and another port is tried, up to 50 times.
    for (int attempt = 0; attempt < 50 && taken < 0; attempt++) {
        int probe = TakeUdpPort(0);
        ASSERT_GE(probe, 0);
        first = BoundPort(probe);
        // Port 65535 has no neighbour above it; adding 1 would wrap to 0, which asks for any free
        // port.
        int next = first < UINT16_MAX ? TakeUdpPort(static_cast<uint16_t>(first + 1)) : -1;
        if (next >= 0) {
            close(next);
            taken = probe;
        } else {
            close(probe);
        }
    }
    ASSERT_GE(taken, 0);
    RtcPeerConfig config = {};
    config.media_port_first = first;
    config.media_port_count = 2;

    RtcPeer* raw = nullptr;
    ASSERT_EQ(rtc_peer_open(&config, &raw), RTC_PEER_OK);
    PeerPtr peer(raw);
    // The first port of the range is held by the probe, so the peer has to move on to the second.
    EXPECT_EQ(AnsweredPort(peer.get()), first + 1);

    // Both ports are held now: by the other program and by the first peer.
    RtcPeer* second = reinterpret_cast<RtcPeer*>(1);
    // The pointer starts as a non-null dummy, so finding null afterwards proves that the failed
    // open wrote it.
    EXPECT_EQ(rtc_peer_open(&config, &second), RTC_PEER_ERR_NO_MEDIA_PORT);
    EXPECT_EQ(second, nullptr);
    // Creating without a result code can report the same failure only as null.
    EXPECT_EQ(rtc_peer_create(&config), nullptr);

    // Without a range the port is an ephemeral one, as before.
    PeerPtr free_peer(rtc_peer_create(nullptr));
    ASSERT_NE(free_peer, nullptr);
    EXPECT_GT(AnsweredPort(free_peer.get()), 0);
    // The probe stays open until here because the checks above depend on its port being occupied.
    close(taken);
}

TEST(Peer, AcceptChecksItsArgumentsAndRefusesASecondOffer) {
    PeerPtr peer(rtc_peer_create(nullptr));
    ASSERT_TRUE(peer);
    std::string offer = Offer();
    // The answer takes the passive role, as checked further down. An offer that is passive too
    // would leave no side to start the DTLS handshake, so it must be refused.
    std::string passive = Replace(offer, "a=setup:actpass", "a=setup:passive");
    std::vector<char> answer(16384);
    // The capacities 255 and 256 lie on either side of the argument limit: 255 is refused as an
    // argument, while 256 gets past that check and then proves too small for the answer itself.
    struct Case {
        const char* name;
        const char* offer;
        const char* const* addresses;
        size_t count;
        size_t capacity;
        int expected;
    } cases[] = {
        {"null offer", nullptr, kLoopback, 1, answer.size(), RTC_PEER_ERR_ARGS},
        {"null addresses", offer.c_str(), nullptr, 1, answer.size(), RTC_PEER_ERR_ARGS},
        {"no address", offer.c_str(), kLoopback, 0, answer.size(), RTC_PEER_ERR_ARGS},
        {"capacity 255", offer.c_str(), kLoopback, 1, 255, RTC_PEER_ERR_ARGS},
        {"garbage", "hello", kLoopback, 1, answer.size(), RTC_PEER_ERR_BAD_OFFER},
        {"setup passive", passive.c_str(), kLoopback, 1, answer.size(), RTC_PEER_ERR_BAD_OFFER},
        {"answer too small", offer.c_str(), kLoopback, 1, 256, RTC_PEER_ERR_ANSWER_SPACE},
    };
    for (const auto& c : cases) {
        // A new peer for each case, because the accepted offer at the end of the loop body uses it
        // up.
        PeerPtr fresh(rtc_peer_create(nullptr));
        EXPECT_EQ(rtc_peer_accept_offer(fresh.get(), c.offer, c.addresses, c.count, answer.data(),
                                        c.capacity),
                  c.expected)
            << c.name;
        // A refused offer leaves the peer free to accept a good one.
        EXPECT_EQ(rtc_peer_accept_offer(fresh.get(), offer.c_str(), kLoopback, 1, answer.data(),
                                        answer.size()),
                  0)
            << c.name;
    }
    // The outer peer has not accepted anything yet, so there is no session to renegotiate.
    EXPECT_EQ(
        rtc_peer_renegotiate(peer.get(), offer.c_str(), kLoopback, 1, answer.data(), answer.size()),
        RTC_PEER_ERR_NOT_ACCEPTED);
    ASSERT_EQ(rtc_peer_accept_offer(peer.get(), offer.c_str(), kLoopback, 1, answer.data(),
                                    answer.size()),
              0);
    std::string text(answer.data());
    EXPECT_NE(text.find("a=setup:passive"), std::string::npos);
    // The announced port must be the one the media socket is really bound to, which is read from
    // the peer's internal state.
    EXPECT_NE(text.find(" " + std::to_string(peer->local_port) + " typ host"), std::string::npos);
    EXPECT_EQ(rtc_peer_accept_offer(peer.get(), offer.c_str(), kLoopback, 1, answer.data(),
                                    answer.size()),
              RTC_PEER_ERR_ALREADY_ACCEPTED);
    RtcPeerStats stats;
    rtc_peer_get_stats(peer.get(), &stats);
    // Nothing answers at the candidate's address, so media is not ready, yet the negotiated fields
    // checked next are already filled from the offer.
    EXPECT_EQ(stats.media_ready, 0);
    EXPECT_EQ(stats.audio_enabled, 1);
    EXPECT_NE(stats.video_payload_type, 0);
    EXPECT_STRNE(stats.profile_level_id, "");
}

// The limit for sending is the offered size where there is one, 65536 when the attribute is
// missing, and 262144 for an offered 0, which in SDP means that the other side sets no limit.
TEST(Peer, DataLimitFollowsTheOfferedMessageSize) {
    std::string offer = Offer();
    struct Case {
        const char* name;
        std::string offer;
        size_t limit;
    } cases[] = {
        {"offered 262144", offer, 262144},
        {"no attribute", Replace(offer, "a=max-message-size:262144\r\n", ""), 65536},
        {"zero", Replace(offer, "a=max-message-size:262144", "a=max-message-size:0"), 262144},
        {"1000", Replace(offer, "a=max-message-size:262144", "a=max-message-size:1000"), 1000},
    };
    // One byte more than the largest limit in the table, so that sending limit + 1 bytes still
    // stays inside the buffer.
    std::vector<uint8_t> data(262145, 'x');
    std::vector<char> answer(16384);
    for (const auto& c : cases) {
        PeerPtr peer(rtc_peer_create(nullptr));
        // Before an offer is accepted the answer is a missing channel; afterwards, with the
        // association set up but not connected, it is not ready.
        EXPECT_EQ(rtc_peer_send_data(peer.get(), data.data(), 1), RTC_PEER_ERR_NO_CHANNEL)
            << "no association yet";
        ASSERT_EQ(rtc_peer_accept_offer(peer.get(), c.offer.c_str(), kLoopback, 1, answer.data(),
                                        answer.size()),
                  0)
            << c.name;
        // Within the limit only the missing connection stops it.
        EXPECT_EQ(rtc_peer_send_data(peer.get(), data.data(), c.limit), RTC_PEER_ERR_NOT_READY)
            << c.name;
        // The size is judged before the connection state. With a limit of 1000, sending 1000 bytes
        // gives not ready but 1001 bytes gives an argument error.
        EXPECT_EQ(rtc_peer_send_data(peer.get(), data.data(), c.limit + 1), RTC_PEER_ERR_ARGS)
            << c.name;
        EXPECT_EQ(rtc_peer_send_data(peer.get(), nullptr, 4), RTC_PEER_ERR_ARGS) << c.name;
    }
}

TEST(Peer, MediaBeforeTheConnectionIsDroppedQuietly) {
    PeerPtr peer(rtc_peer_create(nullptr));
    std::vector<char> answer(16384);
    std::string offer = Offer();
    ASSERT_EQ(rtc_peer_accept_offer(peer.get(), offer.c_str(), kLoopback, 1, answer.data(),
                                    answer.size()),
              0);
    // One byte above the largest Opus packet the peer takes: 481 and 0 are argument errors, 480 is
    // accepted and dropped.
    uint8_t opus[481] = {};
    EXPECT_EQ(rtc_peer_send_audio(peer.get(), opus, 481, 0), RTC_PEER_ERR_ARGS);
    EXPECT_EQ(rtc_peer_send_audio(peer.get(), opus, 0, 0), RTC_PEER_ERR_ARGS);
    EXPECT_EQ(rtc_peer_send_audio(peer.get(), opus, 480, 0), 0);
    RtcVideoFrame frame = {};
    EXPECT_EQ(rtc_peer_send_video(peer.get(), nullptr), RTC_PEER_ERR_ARGS);
    // A zeroed frame has no data and size 0, which is an argument error just like a null frame.
    EXPECT_EQ(rtc_peer_send_video(peer.get(), &frame), RTC_PEER_ERR_ARGS);
    const uint8_t au[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
    frame.data = au;
    frame.size = sizeof au;
    EXPECT_EQ(rtc_peer_send_video(peer.get(), &frame), 0);
    RtcPeerStats stats;
    rtc_peer_get_stats(peer.get(), &stats);
    // The dropped frame returned 0 and must not appear in the frame counter either.
    EXPECT_EQ(stats.frames, 0u);
}

// Gives payload type `from` of the video section the number `to`: in the
// m-line, its attributes and the RTX type that points at it.
std::string RenumberPayloadType(const std::string& offer, int from, int to) {
    // The two numbers must differ, since Replace would otherwise run for ever on the apt value,
    // and the new one should not already be used in the offer.
    const std::string f = std::to_string(from), t = std::to_string(to);
    // The number must be followed by a space or the end of the line, so that 10 does not match the
    // beginning of 102.
    std::string text = std::regex_replace(offer, std::regex("(m=video [^\r\n]*) " + f + "( |\r)"),
                                          "$1 " + t + "$2");
    text = std::regex_replace(text, std::regex("a=(rtpmap|rtcp-fb|fmtp):" + f + " "),
                              "a=$1:" + t + " ");
    // The carriage return ends the number, for the same reason.
    return Replace(text, "apt=" + f + "\r", "apt=" + t + "\r");
}

// The session version of an answer's o= line.
int AnswerVersion(const char* answer) {
    // The first number on the line is the session id and the second the version. Without such a
    // line the result is -1.
    std::cmatch m;
    return std::regex_search(answer, m, std::regex("o=- [0-9]+ ([0-9]+) ")) ? std::stoi(m[1]) : -1;
}

TEST(Peer, RenegotiationAddsAudioAndRefusesAVideoChange) {
    PeerPtr peer(rtc_peer_create(nullptr));
    std::vector<char> answer(16384);
    // This offer has no audio section, so that the first renegotiation below has something to add.
    std::string first = Offer("chromium_video_datachannel.sdp");
    ASSERT_EQ(rtc_peer_accept_offer(peer.get(), first.c_str(), kLoopback, 1, answer.data(),
                                    answer.size()),
              0);
    int version = AnswerVersion(answer.data());
    // The negotiated video parameters are kept as the reference for every case below.
    RtcPeerStats running;
    rtc_peer_get_stats(peer.get(), &running);
    EXPECT_EQ(running.audio_enabled, 0);
    // The refusals below assume a running H.264 stream with RTX; without either, they would test
    // something else.
    ASSERT_EQ(running.video_codec, RTC_VIDEO_CODEC_H264);
    ASSERT_NE(running.rtx_payload_type, 0);
    // From now on the session prefers H.265; the running H.264 stream still holds.
    rtc_peer_set_preferred_codec(peer.get(), "H265");

    std::string with_audio = Offer("chromium_video_audio_datachannel.sdp");
    // The mid is changed in the media section and in the BUNDLE group alike, so that the offer
    // stays consistent and only the changed mid can be the reason for refusing it.
    std::string other_mid =
        Replace(Replace(with_audio, "a=mid:0", "a=mid:7"), "BUNDLE 0 ", "BUNDLE 7 ");
    const int pt = running.video_payload_type, rtx = running.rtx_payload_type;
    const std::string pt_text = std::to_string(pt), rtx_text = std::to_string(rtx);
    // Removes the two attribute lines that define RTX for the running type. The number itself
    // remains in the m-line, but nothing describes it any more.
    std::string no_rtx =
        std::regex_replace(with_audio,
                           std::regex("a=rtpmap:" + rtx_text + " rtx/90000\r\na=fmtp:" + rtx_text +
                                      " apt=" + pt_text + "\r\n"),
                           "");
    // H.265 in the place of AV1, beside every H.264 type.
    std::string both =
        Replace(Replace(with_audio, "a=rtpmap:45 AV1/90000", "a=rtpmap:45 H265/90000"),
                "a=fmtp:45 level-idx=5;profile=0;tier=0",
                "a=fmtp:45 level-id=93;profile-id=1;tier-flag=0;tx-mode=SRST");
    {
        // The same offer does give H.265 to a new peer that prefers it.
        PeerPtr fresh(rtc_peer_create(nullptr));
        rtc_peer_set_preferred_codec(fresh.get(), "H265");
        ASSERT_EQ(rtc_peer_accept_offer(fresh.get(), both.c_str(), kLoopback, 1, answer.data(),
                                        answer.size()),
                  0);
        RtcPeerStats s;
        rtc_peer_get_stats(fresh.get(), &s);
        // Shows that the offer contains an H.265 type the peer can use. Without this, the case
        // that keeps H.264 would also pass with an offer that had no usable H.265 at all.
        ASSERT_EQ(s.video_codec, RTC_VIDEO_CODEC_H265);
    }
    struct Case {
        const char* name;
        std::string offer;
        int expected;
    } cases[] = {
        {"audio added", with_audio, 0},
        {"other mid", other_mid, RTC_PEER_ERR_VIDEO_CHANGED},
        {"only H.265 while H.264 runs", Replace(with_audio, "H264/90000", "H265/90000"),
         RTC_PEER_ERR_VIDEO_CHANGED},
        {"H.264 under another payload type", RenumberPayloadType(with_audio, pt, 125),
         RTC_PEER_ERR_VIDEO_CHANGED},
        {"RTX under another payload type", RenumberPayloadType(with_audio, rtx, 124),
         RTC_PEER_ERR_VIDEO_CHANGED},
        {"RTX gone", no_rtx, RTC_PEER_ERR_VIDEO_CHANGED},
        {"H.264 and H.265: H.264 kept", both, 0},
        {"not SDP", "junk", RTC_PEER_ERR_BAD_OFFER},
    };
    // The cases run in order on the same peer, so each one also checks that the refusals before it
    // left the session working. An edit that matched nothing would leave the offer equal to
    // with_audio, hence the check on all but the first case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every edit above found what it changes.
        ASSERT_TRUE(&c == &cases[0] || c.offer != with_audio);
        EXPECT_EQ(rtc_peer_renegotiate(peer.get(), c.offer.c_str(), kLoopback, 1, answer.data(),
                                       answer.size()),
                  c.expected);
        RtcPeerStats stats;
        rtc_peer_get_stats(peer.get(), &stats);
        // The running video stream is the same whatever was offered.
        EXPECT_EQ(stats.video_codec, running.video_codec);
        EXPECT_EQ(stats.video_payload_type, running.video_payload_type);
        EXPECT_EQ(stats.rtx_payload_type, running.rtx_payload_type);
        // Only the first and the seventh case are accepted. If the first answer had version v,
        // theirs are v + 1 and v + 2, although five refusals lie between them.
        if (c.expected == 0) {
            // Each accepted answer is the next version; refusals do not count.
            EXPECT_EQ(AnswerVersion(answer.data()), ++version);
            std::string text(answer.data());
            EXPECT_NE(text.find("a=rtpmap:" + pt_text + " H264/90000"), std::string::npos);
            // The session prefers H.265 by now, but an answer must not name it while H.264 is
            // running.
            EXPECT_EQ(text.find("H265"), std::string::npos);
            EXPECT_NE(text.find("m=audio"), std::string::npos);
            EXPECT_EQ(stats.audio_enabled, 1);
            EXPECT_NE(stats.audio_payload_type, 0);
        }
    }
}

// System sockets, except that waiting fails once armed.
std::atomic<bool> g_fail_wait{false};

// Copies the system table and swaps a single function, so everything else works on real sockets.
// The flag is atomic because the peer's loop reads it on its own thread while the test sets it.
RtcSocketOps FailingWait() {
    RtcSocketOps ops = *rtc_socket_system_ops();
    ops.wait_readable = [](void* user, const rtc_socket_t* s, int count, int timeout_ms) {
        return g_fail_wait ? -2
                           : rtc_socket_system_ops()->wait_readable(user, s, count, timeout_ms);
    };
    return ops;
}

// Has static lifetime, so the pointer handed to rtc_socket_set_ops stays valid for as long as a
// peer may use it.
const RtcSocketOps kFailingWait = FailingWait();

// Shared between the test and the closing callback. The counter is atomic because the callback
// runs on the loop's thread; the peer pointer is set before the offer is accepted and the failure
// armed, so the callback finds it.
struct Closed {
    std::atomic<int> count{0};
    RtcPeer* peer = nullptr;
};

TEST(PeerLoop, AFailedWaitFailsThePeerAndReportsItOnce) {
    // Installed before the peer is created, so that it works with the replaced functions from the
    // start.
    rtc_socket_set_ops(&kFailingWait);
    Closed closed;
    RtcPeerConfig config = {};
    config.user = &closed;
    config.on_closed = [](void* user) {
        auto* c = static_cast<Closed*>(user);
        c->count++;
        // Destroying from inside the callback: the loop frees the peer.
        rtc_peer_destroy(c->peer);
    };
    // A raw pointer and not a PeerPtr: the callback destroys the peer, and an owner here would
    // destroy it a second time.
    closed.peer = rtc_peer_create(&config);
    ASSERT_NE(closed.peer, nullptr);
    std::vector<char> answer(16384);
    std::string offer = Offer();
    ASSERT_EQ(rtc_peer_accept_offer(closed.peer, offer.c_str(), kLoopback, 1, answer.data(),
                                    answer.size()),
              0);
    // Armed only after the offer was accepted, so the failure hits a running loop and not the
    // setup.
    g_fail_wait = true;
    // Polls for at most 500 * 10 ms, or 5 seconds, and stops as soon as the callback has run.
    for (int i = 0; i < 500 && closed.count == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Let the loop end and free the peer before the seams are restored.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    g_fail_wait = false;
    rtc_socket_set_ops(nullptr);
    // Checked after the extra wait, so a second report during that time would show up as 2.
    EXPECT_EQ(closed.count, 1);
}

// System sockets, except that sending returns what the case asks for.
std::atomic<long> g_send_result{0};

// Calls the send function that the media side was given, without a connection: a replaced socket
// function returns the wanted result and the test checks what comes out at the other end.
TEST(PeerMedia, SendResultsReachThePacerAsItsCodes) {
    // Starts from the table above, whose wait behaves normally as long as g_fail_wait is false,
    // and then replaces sending, so no packet leaves the machine.
    RtcSocketOps ops = kFailingWait;
    ops.send_to = [](void*, rtc_socket_t, const void*, size_t, const sockaddr*, socklen_t) {
        return g_send_result.load();
    };
    rtc_socket_set_ops(&ops);
    RtcPeer* peer = rtc_peer_create(nullptr);
    ASSERT_NE(peer, nullptr);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Sending needs a destination that ICE would normally select. The address, its length and the
    // valid flag are filled in by hand, since no offer is accepted here.
    std::memcpy(&peer->ice.selected.address, &to, sizeof to);
    peer->ice.selected.length = sizeof to;
    peer->ice.selected_valid = 1;
    struct Case {
        long socket;
        long media;
    };
    // A byte count passes through unchanged, as with the 120 bytes of the packet below, while each
    // socket code must arrive as the media code of the same meaning.
    const Case cases[] = {
        {120, 120},
        {RTC_SOCKET_WOULD_BLOCK, RTC_MEDIA_SEND_WOULD_BLOCK},
        {RTC_SOCKET_NO_BUFFERS, RTC_MEDIA_SEND_NO_BUFFERS},  // backs off, keeps the packet
        {RTC_SOCKET_ERROR, RTC_MEDIA_SEND_ERROR},
    };
    const uint8_t packet[120] = {0x80};
    for (const Case& c : cases) {
        g_send_result = c.socket;
        EXPECT_EQ(peer->media.io.send(peer->media.io.user, packet, sizeof packet), c.media)
            << c.socket;
    }
    // The peer goes before the system functions are restored, and both happen before the local
    // table it was using goes out of scope.
    rtc_peer_destroy(peer);
    rtc_socket_set_ops(nullptr);
}

}  // namespace

}  // namespace marlune

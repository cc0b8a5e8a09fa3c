// Our video and audio in headless chromium: an H.264 clip made by the
// ffmpeg command line (libx264, a moving test pattern with a frame counter)
// and Opus from libopus go through the peer; the browser's statistics show
// what it decoded. A lossy forwarder shows NACK answered by RTX, and a
// stream without a key frame shows the browser's PLI reaching the key-frame
// callback within its rate limit.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/rtc/peer/h264_clip.h"
#include "tests/rtc/peer/page_session.h"
#include "tests/rtc/peer/peer_harness.h"
#include "tests/rtc/peer/udp_forwarder.h"

namespace marlune {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The encoder gets this size, and the first test compares it with the frame size the browser
// reports after decoding.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 150;  // 5 s at 30 frames per second

// 20 ms Opus packets of a 440 Hz tone.
class Tone {
  public:
    Tone() {
        int err = 0;
        enc_ = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    }
    ~Tone() { opus_encoder_destroy(enc_); }
    // Encodes 960 samples per channel, which is 20 ms at 48 kHz, with the same value on left and
    // right. The phase comes from the running sample count, so the sine continues across packet
    // borders without a jump.
    std::vector<uint8_t> Next() {
        int16_t pcm[960 * 2];
        for (int i = 0; i < 960; i++, n_++) {
            auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * n_ / 48000.0));
            pcm[2 * i] = pcm[2 * i + 1] = v;
        }
        uint8_t out[480];
        int len = opus_encode(enc_, pcm, 960, out, sizeof out);
        // A negative length is an encoder error and becomes an empty packet; Play then reports it,
        // because the peer refuses audio of size 0.
        return std::vector<uint8_t>(out, out + (len > 0 ? len : 0));
    }

  private:
    OpusEncoder* enc_ = nullptr;
    // Samples per channel produced so far; it runs on from packet to packet.
    long n_ = 0;
};

// Fixture for the browser tests: SetUp makes the clip, Connect brings up harness, page and peer in
// that order, and Play feeds the peer. Members are destroyed in reverse order of declaration, so
// the page goes first, then the harness, and the forwarder that the relay callback uses outlives
// both.
class PeerMedia : public testing::Test {
  protected:
    void SetUp() override {
        std::string why = PageSession::Prepare();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        std::string error;
        ClipFormat format;
        format.width = kWidth;
        format.height = kHeight;
        format.frames = kFrames;
        clip_ = MakeH264Clip(format, &error);
        ASSERT_EQ(error, "");
        // The tests keep a raw peer pointer and read statistics through it, so the peer must not
        // be destroyed when the connection closes.
        harness_.destroy_on_closed = false;
    }

    // Opens the page and connects; with_forwarder puts the lossy forwarder
    // between the browser and the peer.
    void Connect(bool with_forwarder, const char* connect = "connect()") {
        if (with_forwarder) {
            // Has to be in place before the page is opened, since the answer to its offer
            // announces the port returned here.
            harness_.relay = [this](uint16_t port) { return forwarder_.Start(port); };
        }
        ASSERT_EQ(harness_.Start({"127.0.0.1"}), "");
        ASSERT_EQ(page_.Open(harness_.Url()), "");
        json connected = Eval(connect);
        ASSERT_EQ(connected.value("connection", ""), "connected") << connected.dump();
        // The page being connected does not yet mean that the peer's own callback has run, so this
        // side is awaited separately.
        ASSERT_TRUE(
            harness_.WaitFor([](const PeerHarness::Events& e) { return e.connected == 1; }, 10000));
        peer_ = harness_.peer();
        ASSERT_NE(peer_, nullptr);
    }

    json Eval(const std::string& expression) { return page_.Eval(expression); }

    // Sends units in real time (30 frames and 50 Opus packets a second),
    // starting at RTP timestamp 0.
    void Play(const std::vector<const AccessUnit*>& units, bool audio) {
        Tone tone;
        auto start = Clock::now();
        size_t video = 0, sent_audio = 0;
        // The video decides when playing ends; audio only follows the same clock. For 150 frames
        // the last one is due at 149 * 1000 / 30, about 4967 ms, by which time about 249 audio
        // packets have been due.
        while (video < units.size()) {
            auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // Due times are counted from the start and not from the previous frame, so a late
            // wake-up does not add up: overdue frames go out one per turn, 2 ms apart, until the
            // schedule is met again.
            if (video * 1000.0 / 30 <= elapsed) {
                RtcVideoFrame f = {};
                f.data = units[video]->data.data();
                f.size = units[video]->data.size();
                // Video RTP runs at 90 kHz, so a frame at 30 per second advances the timestamp by
                // 90000 / 30 = 3000.
                f.rtp_timestamp = static_cast<uint32_t>(video * 3000);
                f.key_frame = units[video]->key;
                // The result is a packet count. A frame dropped because media is not ready gives
                // 0, which fails here as well as an error does.
                EXPECT_GT(rtc_peer_send_video(peer_, &f), 0) << "frame " << video;
                video++;
            }
            if (audio && sent_audio * 20.0 <= elapsed) {
                auto packet = tone.Next();
                // Audio returns 0 on success, not a count. The timestamp advances by the 960
                // samples of a packet.
                EXPECT_EQ(rtc_peer_send_audio(peer_, packet.data(), packet.size(),
                                              static_cast<uint32_t>(sent_audio * 960)),
                          0);
                sent_audio++;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    json SettledStats() { return page_.SettledStats(); }

    // The pointers refer into clip_, so they hold only while that vector is left unchanged.
    std::vector<const AccessUnit*> All() const {
        std::vector<const AccessUnit*> out;
        for (auto& u : clip_) {
            out.push_back(&u);
        }
        return out;
    }

    std::vector<AccessUnit> clip_;
    UdpForwarder forwarder_;
    PeerHarness harness_;
    PageSession page_;
    RtcPeer* peer_ = nullptr;
};

TEST_F(PeerMedia, BrowserDecodesOurVideoAndHearsOurAudio) {
    Connect(false);
    Play(All(), true);
    json stats = SettledStats();
    RtcPeerStats ours;
    // Read after the browser's statistics, so that our counters are at least as recent as the ones
    // they are compared with below.
    rtc_peer_get_stats(peer_, &ours);
    EXPECT_EQ(ours.frames, static_cast<uint64_t>(kFrames));
    EXPECT_EQ(ours.dropped, 0u);

    ASSERT_TRUE(stats["video"].is_object()) << stats.dump();
    const json& video = stats["video"];
    long decoded = video.value("framesDecoded", 0L);
    // Up to three frames may be missing from the count; a missing statistic reads as 0 and fails.
    EXPECT_GE(decoded, kFrames - 3) << video.dump();
    EXPECT_LE(decoded, kFrames);
    EXPECT_EQ(video.value("frameWidth", 0), kWidth);
    EXPECT_EQ(video.value("frameHeight", 0), kHeight);
    // The default of -1 makes an absent counter fail instead of passing as no freeze.
    EXPECT_EQ(video.value("freezeCount", -1), 0) << video.dump();

    ASSERT_TRUE(stats["audio"].is_object()) << stats.dump();
    const json& audio = stats["audio"];
    // Five seconds of 20 ms packets are about 250, so 200 leaves room for a slow start.
    EXPECT_GE(audio.value("packetsReceived", 0L), 200) << audio.dump();
    EXPECT_GT(audio.value("totalAudioEnergy", 0.0), 0.0) << audio.dump();

    // Our sender reports, as the browser sees them.
    bool video_report = false;
    for (const json& r : stats["remoteOutbound"]) {
        if (r.value("kind", "") == "video") {
            video_report = true;
            EXPECT_GT(r.value("packetsSent", 0L), 0) << r.dump();
            EXPECT_LE(r.value("packetsSent", 0L), static_cast<long>(ours.video_packets));
            EXPECT_GT(r.value("reportsSent", 0L), 0);
        }
    }
    EXPECT_TRUE(video_report) << stats.dump();
    EXPECT_GT(ours.sr_sent, 0u);
    EXPECT_GT(ours.rr_received, 0u);
}

TEST_F(PeerMedia, LostPacketsAreResentOnNack) {
    Connect(true);
    RtcPeerStats ours;
    rtc_peer_get_stats(peer_, &ours);
    // Without a negotiated RTX type the resend checks below would have nothing to measure.
    ASSERT_NE(ours.rtx_payload_type, 0);
    forwarder_.DropEvery(30, ours.video_payload_type);  // about 3 per cent
    Play(All(), false);
    json stats = SettledStats();
    rtc_peer_get_stats(peer_, &ours);
    EXPECT_GT(forwarder_.dropped(), 10u);
    EXPECT_GT(ours.nack, 0u);
    EXPECT_GT(ours.rtx_packets, 0u);
    ASSERT_TRUE(stats["video"].is_object()) << stats.dump();
    const json& video = stats["video"];
    EXPECT_GT(video.value("nackCount", 0L), 0) << video.dump();
    EXPECT_GT(video.value("retransmittedPacketsReceived", 0L), 0) << video.dump();
    EXPECT_GE(video.value("framesDecoded", 0L), kFrames - 5) << video.dump();
    // An absent value reads as 1.0 and so exceeds the limit of half a second.
    EXPECT_LE(video.value("totalFreezesDuration", 1.0), 0.5) << video.dump();
}

TEST_F(PeerMedia, PliReachesTheKeyframeCallbackAtMostOncePerInterval) {
    Connect(false);
    // Only frames that depend on earlier ones: the browser cannot start
    // decoding and asks for a key frame.
    std::vector<const AccessUnit*> deltas;
    for (int i = 0; i < 90; i++) {
        // Skips clip_[0] and cycles through units 1 to 50: i = 49 takes unit 50 and i = 50 starts
        // again at unit 1.
        deltas.push_back(&clip_[1 + i % 50]);
    }
    auto start = Clock::now();
    Play(deltas, false);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    RtcPeerStats ours;
    rtc_peer_get_stats(peer_, &ours);
    int requests = harness_.events().keyframe_requests;
    EXPECT_GT(ours.pli + ours.fir, 0u);
    EXPECT_GE(requests, 1);
    EXPECT_LE(static_cast<uint64_t>(requests), ours.pli + ours.fir);
    // One request per 300 ms, plus the one that may come at the very start. The 90 frames take
    // about 2970 ms, so 2970 / 300 gives 9 and at most 10 requests pass.
    EXPECT_LE(requests, static_cast<int>(seconds * 1000 / 300) + 1);
}

TEST_F(PeerMedia, RenegotiationAddsAudio) {
    Connect(false, "connect({audio: false})");
    RtcPeerStats ours;
    rtc_peer_get_stats(peer_, &ours);
    EXPECT_EQ(ours.audio_enabled, 0);
    uint8_t opus[3] = {0xFC, 0xFF, 0xFE};
    EXPECT_EQ(rtc_peer_send_audio(peer_, opus, sizeof opus, 0), 0);  // dropped: no audio yet

    json added = Eval("addAudio()");
    // The harness holds 1 here until a renegotiation came, so 0 proves that one took place and
    // succeeded.
    EXPECT_EQ(harness_.renegotiate_result(), 0);
    EXPECT_EQ(added.value("signaling", ""), "stable") << added.dump();
    EXPECT_EQ(added.value("connection", ""), "connected") << added.dump();
    rtc_peer_get_stats(peer_, &ours);
    EXPECT_EQ(ours.audio_enabled, 1);
    EXPECT_NE(ours.audio_payload_type, 0);

    std::vector<const AccessUnit*> first_second = All();
    // Sixty frames last two seconds, in which about 100 audio packets fall due; the limit of 50
    // below is half of that.
    first_second.resize(60);
    Play(first_second, true);
    json stats = SettledStats();
    ASSERT_TRUE(stats["audio"].is_object()) << stats.dump();
    EXPECT_GE(stats["audio"].value("packetsReceived", 0L), 50) << stats["audio"].dump();
    EXPECT_GE(stats["video"].value("framesDecoded", 0L), 55) << stats["video"].dump();
}

}  // namespace

}  // namespace marlune

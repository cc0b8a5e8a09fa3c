// The media side of a peer over a recording fake socket and real SRTP: what
// leaves is decrypted by libsrtp2 as the browser would, and the browser's
// feedback is protected by libsrtp2 before it reaches us.
#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "rtc/crypto/rtc_crypto.h"
#include "rtc/media/rtc_media.h"
#include "tests/rtc/cc/cc_feedback.h"
#include "tests/rtc/srtp/srtp_test_keys.h"

namespace marlune {

namespace {

using Bytes = std::vector<uint8_t>;

// Each SSRC repeats one byte, so the hand-written RTCP packets below can name the video source as
// four times 0x11.
constexpr uint32_t kVideo = 0x11111111, kRtx = 0x22222222, kAudio = 0x33333333;
// 2023-11-14 22:13:20.5 UTC; the middle 32 bits of its NTP time are 0x6F808000.
constexpr uint64_t kWall = 1700000000500000ull;

// One libsrtp2 session (AES_CM_128_HMAC_SHA1_80) on the browser's side.
class BrowserSrtp {
  public:
    // A session works in one direction, so the fixture makes two. The wildcard SSRC type lets one
    // session take video, RTX and audio alike.
    BrowserSrtp(const Bytes& key, bool outbound) : key_(key) {
        srtp_policy_t policy;
        // Fields not set below must be zero; among them is the pointer to a next policy, which
        // libsrtp2 would follow.
        std::memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        policy.key = key_.data();
        policy.window_size = 1024;
        ok_ = srtp_create(&session_, &policy) == srtp_err_status_ok;
    }
    ~BrowserSrtp() {
        // Guards against freeing a session that srtp_create never made.
        if (ok_) {
            srtp_dealloc(session_);
        }
    }
    // Decrypts in place and cuts off the tag. The session remembers the packet indexes it has
    // accepted, so the same packet passes once and fails as a replay the second time.
    bool Unprotect(Bytes& p, bool rtcp) {
        int len = static_cast<int>(p.size());
        auto rc = rtcp ? srtp_unprotect_rtcp(session_, p.data(), &len)
                       : srtp_unprotect(session_, p.data(), &len);
        if (rc != srtp_err_status_ok) {
            return false;
        }
        p.resize(static_cast<size_t>(len));
        return true;
    }
    Bytes ProtectRtcp(Bytes p) {
        int len = static_cast<int>(p.size());
        // libsrtp2 writes the trailer behind the data, so the buffer grows first. The length
        // passed in was taken before that and still counts the plain packet.
        p.resize(p.size() + SRTP_MAX_TRAILER_LEN);
        EXPECT_EQ(srtp_protect_rtcp(session_, p.data(), &len), srtp_err_status_ok);
        p.resize(static_cast<size_t>(len));
        return p;
    }

  private:
    srtp_t session_ = nullptr;
    Bytes key_;
    bool ok_ = false;
};

Bytes Random(size_t n) {
    Bytes v(n);
    EXPECT_EQ(rtc_random_bytes(nullptr, v.data(), n), 0);
    return v;
}

// Reads a big-endian number: 0x12 0x34 gives 0x1234. There is no range check, so the caller must
// know that the packet is long enough.
uint16_t U16(const Bytes& p, size_t at) {
    return static_cast<uint16_t>(p[at] << 8 | p[at + 1]);
}

uint32_t U32(const Bytes& p, size_t at) {
    // The top byte is widened first, because shifting 0x80 or more by 24 would overflow a signed
    // int.
    return static_cast<uint32_t>(p[at]) << 24 | p[at + 1] << 16 | p[at + 2] << 8 | p[at + 3];
}

// Builds one NAL unit of size bytes, header included, behind a 4-byte start code. The filler moves
// on by 13 modulo 256, so two zero bytes never follow each other and no false start code appears.
// Header 0x65 is an IDR slice, 0x41 a non-IDR one.
Bytes AnnexB(uint8_t header, size_t size) {
    Bytes out = {0, 0, 0, 1, header};
    for (size_t i = 1; i < size; i++) {
        out.push_back(static_cast<uint8_t>(i * 13));
    }
    return out;
}

// Each test gets a fresh RtcMedia between two fakes. Towards the network, Send records encrypted
// packets in wire, or fails as scripted in results, and Take decrypts them. From the network,
// Feedback encrypts an RTCP compound and hands it to the media code. The remaining callbacks just
// count or store what they are told. Nothing runs by itself: a test queues frames, pumps with a
// time of its own choosing and then looks at the packets and at the internals.
class Media : public ::testing::Test {
  protected:
    // libsrtp2 must be initialised before the first session is created.
    static void SetUpTestSuite() { ASSERT_EQ(srtp_init(), srtp_err_status_ok); }

    void SetUp() override {
        local_ = Random(30);
        remote_ = Random(30);
        srtp_ = rtc_test::CreateTestSrtp(local_, remote_);
        ASSERT_NE(srtp_, nullptr);
        // The browser reads with the key we send with, and writes with the key we receive with.
        browser_in_ = std::make_unique<BrowserSrtp>(local_, false);
        browser_out_ = std::make_unique<BrowserSrtp>(remote_, true);

        media_ = static_cast<RtcMedia*>(std::calloc(1, sizeof(RtcMedia)));
        RtcMediaIo io{};
        io.send = &Media::Send;
        io.wake = [](void* u) { static_cast<Media*>(u)->wakes++; };
        io.request_keyframe = [](void* u) { static_cast<Media*>(u)->keyframes++; };
        io.target_bitrate = [](void* u, uint32_t bps) {
            static_cast<Media*>(u)->targets.push_back(bps);
        };
        io.user = this;
        // The bitrate limits are 300 kb/s and 25 Mb/s; the starting budgets and targets in the
        // tests build on them.
        rtc_media_init(media_, &io, 300000, 25000000, kVideo, kRtx, kAudio);
        // Video is payload type 102, RTX is 103, and the transport-wide number travels in header
        // extension 3.
        rtc_media_setup_video(media_, 102, 103, 5, 3, 1200);
    }
    void TearDown() override {
        rtc_media_destroy(media_);
        std::free(media_);
        rtc_srtp_destroy(srtp_);
    }

    static long Send(void* user, const uint8_t* data, size_t length) {
        auto* self = static_cast<Media*>(user);
        // One scripted result is used up per call. A negative one is returned and nothing is
        // recorded; with an empty script the packet is accepted.
        if (!self->results.empty()) {
            long r = self->results.front();
            self->results.pop_front();
            if (r < 0) {
                return r;
            }
        }
        self->wire.emplace_back(data, data + length);
        self->last_sent = length;
        return static_cast<long>(length);
    }

    // Returns the number of packets queued, or -1 when the queue has no room.
    int SendVideo(const Bytes& au, uint32_t ts, uint64_t now_us, bool key = false) {
        RtcVideoFrame f{};
        f.data = au.data();
        f.size = au.size();
        f.rtp_timestamp = ts;
        f.key_frame = key;
        return rtc_media_send_video(media_, &f, now_us);
    }
    // Decrypted packets sent since the last call.
    std::vector<Bytes> Take(bool rtcp = false) {
        std::vector<Bytes> out;
        for (Bytes& p : wire) {
            // The flag covers all the packets in wire, so media must be taken out before reports
            // are sent; RTP read as RTCP would fail here.
            EXPECT_TRUE(browser_in_->Unprotect(p, rtcp));
            out.push_back(p);
        }
        wire.clear();
        return out;
    }
    void Feedback(const Bytes& compound, uint64_t now_us) {
        Bytes p = browser_out_->ProtectRtcp(compound);
        // Wall time is fixed at kWall, which decides the round trip computed from a receiver
        // report, while now_us drives the ages and holds of retransmissions.
        rtc_media_handle_rtcp(media_, srtp_, 1, p.data(), p.size(), kWall, now_us);
    }
    RtcMediaCounters Counters() {
        RtcMediaCounters c;
        rtc_media_counters(media_, &c);
        return c;
    }

    // Key and salt, 30 bytes for each direction; local_ protects what we send.
    Bytes local_, remote_;
    RtcSrtp* srtp_ = nullptr;
    std::unique_ptr<BrowserSrtp> browser_in_, browser_out_;
    RtcMedia* media_ = nullptr;
    // Packets the fake socket accepted, encrypted until Take.
    std::vector<Bytes> wire;
    std::deque<long> results;
    int wakes = 0, keyframes = 0;
    // Wire size of the last accepted packet, SRTP tag included, for checking what the pacer
    // charged.
    size_t last_sent = 0;
    std::vector<uint32_t> targets;
};

TEST_F(Media, VideoGoesOutNumberedAndEncrypted) {
    ASSERT_EQ(SendVideo(AnnexB(0x65, 3000), 9000, 1000000, true), 3);
    EXPECT_GE(wakes, 2);  // first packet and the end of the access unit
    EXPECT_EQ(rtc_media_pump_video(media_, srtp_, 1, 1000000), RTC_PUMP_IDLE);
    auto packets = Take();
    ASSERT_EQ(packets.size(), 3u);
    for (size_t i = 0; i < packets.size(); i++) {
        EXPECT_EQ(U32(packets[i], 8), kVideo);
        EXPECT_EQ(U16(packets[i], 2), i + 1);
        // 0x31 is a one-byte extension header: id 3 in the high half, and in the low half the
        // length less one, so two bytes of number follow at 21. The whole extension ends at 24,
        // where the payload starts.
        EXPECT_EQ(packets[i][20], 0x31);        // transport-cc element, id 3
        EXPECT_EQ(U16(packets[i], 21), i + 1);  // numbered by the pacer
        // The controller keeps its record of a sent packet under the transport-wide number.
        EXPECT_EQ(media_->cc.sent[i + 1].in_use, 1);
    }
    auto c = Counters();
    EXPECT_EQ(c.video_packets, 3u);
    EXPECT_EQ(c.frames, 1u);
    EXPECT_EQ(c.key_frames, 1u);
    EXPECT_EQ(media_->video.sent_packets, 3u);
}

TEST_F(Media, SenderReportCountsOnlyPacketsSent) {
    for (int i = 0; i < 5; i++) {
        SendVideo(AnnexB(0x41, 100), 3000 * i, 1000000);
    }
    // No path yet: the pacer drops what waits.
    rtc_media_pump_video(media_, srtp_, 0, 1000000);
    EXPECT_TRUE(wire.empty());
    for (int i = 5; i < 7; i++) {
        SendVideo(AnnexB(0x41, 100), 3000 * i, 1010000);
    }
    rtc_media_pump_video(media_, srtp_, 1, 1010000);
    // Empties wire, so that the Take(true) below meets nothing but the report.
    Take();
    // Counts packets made, the five dropped ones included; the report must use the two that were
    // sent.
    EXPECT_EQ(media_->video.packets, 7u);
    ASSERT_EQ(rtc_media_send_reports(media_, srtp_, 1, 1700000000000000ull, 1020000), 1);
    auto reports = Take(true);
    ASSERT_EQ(reports.size(), 1u);
    const Bytes& sr = reports[0];
    EXPECT_EQ(sr[1], 200);
    EXPECT_EQ(U32(sr, 4), kVideo);
    // The last frame has timestamp 6 * 3,000 = 18,000 and left at 1,010,000 us. The report is made
    // 10 ms later, so its RTP time is 900 ticks further on.
    EXPECT_EQ(U32(sr, 16), 18000u + 900);  // last timestamp + 10 ms at 90 kHz
    EXPECT_EQ(U32(sr, 20), 2u);            // packets sent, not packets made
    // Payload bytes, two NAL units of 100 without start codes or headers.
    EXPECT_EQ(U32(sr, 24), 200u);
    EXPECT_EQ(Counters().sr_sent, 1u);
    // Without a path nothing goes out.
    EXPECT_EQ(rtc_media_send_reports(media_, srtp_, 0, 1700000000000000ull, 1030000), 0);
}

// A generic NACK (type 205, format 1) from SSRC 9 about our video. Each entry is a packet number
// and an empty bitmask, so a number stands for itself alone.
Bytes Nack(std::vector<uint16_t> numbers) {
    Bytes p = {0x81, 205, 0, 0, 0, 0, 0, 9, 0x11, 0x11, 0x11, 0x11};
    for (uint16_t n : numbers) {
        p.insert(p.end(), {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0, 0});
    }
    // RTCP length is in 32-bit words less one: two numbers make 20 bytes and give 4. Just the low
    // byte is written, enough for 253 numbers.
    p[3] = static_cast<uint8_t>(p.size() / 4 - 1);
    return p;
}

TEST_F(Media, NacksAreAnsweredWithRtx) {
    for (int i = 0; i < 40; i++) {
        // Sizes differ from packet to packet, so that a resend of the wrong original would show.
        SendVideo(AnnexB(0x41, 50 + i), 3000 * i, 1000000);
    }
    rtc_media_pump_video(media_, srtp_, 1, 1000000);
    std::vector<Bytes> originals = Take();
    ASSERT_EQ(originals.size(), 40u);
    std::vector<uint16_t> all;
    for (uint16_t n = 1; n <= 40; n++) {
        all.push_back(n);
    }
    Feedback(Nack(all), 1100000);
    std::vector<Bytes> rtx = Take();
    ASSERT_EQ(rtx.size(), 24u);  // at most 24 per NACK
    for (size_t i = 0; i < rtx.size(); i++) {
        const Bytes& orig = originals[i];
        EXPECT_EQ(rtx[i][1] & 0x7F, 103);
        EXPECT_EQ(U32(rtx[i], 8), kRtx);
        // RTX has its own sequence numbers, starting at 1.
        EXPECT_EQ(U16(rtx[i], 2), i + 1);
        EXPECT_EQ(U32(rtx[i], 4), U32(orig, 4));  // timestamp kept
        EXPECT_EQ(U16(rtx[i], 24), i + 1);        // original sequence number
        EXPECT_EQ(U16(rtx[i], 21), 41 + i);       // a new transport-wide number
        // An RTX payload is the original sequence number in two bytes and then the original
        // payload, so it is compared from 26 against 24.
        EXPECT_EQ(Bytes(rtx[i].begin() + 26, rtx[i].end()), Bytes(orig.begin() + 24, orig.end()));
    }
    EXPECT_TRUE(media_->cc.sent[41].retransmission);
    auto c = Counters();
    EXPECT_EQ(c.nack, 1u);
    EXPECT_EQ(c.rtx_packets, 24u);
    // 40 originals and 24 retransmissions: this counter includes both.
    EXPECT_EQ(c.video_packets, 64u);
    // 10 ms later the ones just sent wait out their 20 ms; the rest go.
    Feedback(Nack(all), 1110000);
    rtx = Take();
    // Numbers 25 to 40, which the limit of 24 left out the first time.
    ASSERT_EQ(rtx.size(), 16u);
    EXPECT_EQ(U16(rtx[0], 24), 25);
    Feedback(Nack({1, 2}), 1115000);
    // Still held back: 15 ms have passed since the resend at 1,100,000 us, less than the 20 ms
    // hold.
    EXPECT_TRUE(Take().empty());
    Feedback(Nack({1, 2}), 1121000);
    // 21 ms after their last resend both numbers may go again.
    EXPECT_EQ(Take().size(), 2u);
    // Stored more than 2 s ago: too old to help.
    Feedback(Nack({3}), 3001000);
    // The packet was sent at 1,000,000 us, so it is 2.001 s old here.
    EXPECT_TRUE(Take().empty());
    // A number never sent, and one for another source.
    Feedback(Nack({500}), 1200000);
    EXPECT_TRUE(Take().empty());
}

TEST_F(Media, RetransmissionsAreChargedButNeverRefund) {
    // Normal mode, RTT unknown: burst 262,144, so the floor for
    // retransmissions is max(-4,096, -65,536) = -4,096.
    for (int i = 0; i < 3; i++) {
        SendVideo(AnnexB(0x41, 100), 3000 * i, 1000000);
    }
    rtc_media_pump_video(media_, srtp_, 1, 1000000);
    ASSERT_EQ(Take().size(), 3u);
    struct Case {
        double before;
        bool floor_hit;
        double after;  // when the floor is hit
    };
    const Case cases[] = {
        {10000, false, 0},         // charged in full
        {-4090, true, -4096},      // charged down to the floor
        {-200000, true, -200000},  // already owing more: left as it is
    };
    uint16_t number = 1;
    for (const Case& c : cases) {
        // The budget is set by hand before each NACK, so each case starts from a known value
        // whatever the one before charged.
        media_->pacer.budget = c.before;
        // A new number for each case, because the 20 ms hold would refuse to resend the same one
        // at the same time.
        Feedback(Nack({number++}), 1100000);
        auto rtx = Take();
        ASSERT_EQ(rtx.size(), 1u) << c.before;
        // The charge is the size on the wire. A resend here is 136 bytes with its tag, so 10,000
        // becomes 9,864, while -4,090 would become -4,226 and stops at -4,096.
        double expected = c.floor_hit ? c.after : c.before - static_cast<double>(last_sent);
        EXPECT_EQ(media_->pacer.budget, expected) << c.before;
    }
}

TEST_F(Media, BudgetExhaustedWaitsAndTheFrameIsResumed) {
    media_->cc.target = 1000000;
    media_->cc.detector_state = RTC_CC_DETECTOR_OVERUSING;  // backing off: 1.25 Mb/s, 8 KiB
    ASSERT_EQ(SendVideo(AnnexB(0x65, 20000), 0, 1000000), 18);
    EXPECT_EQ(rtc_media_pump_video(media_, srtp_, 1, 1000000), RTC_PUMP_BUDGET);
    size_t first = Take().size();
    // A packet may go while the budget is still above zero, so the seventh leaves too, and 7 *
    // 1,202 = 8,414 bytes put the budget at -222.
    EXPECT_EQ(first, 7u);  // 8,192 bytes of budget at 1,202 bytes each
    double owed = -media_->pacer.budget;
    uint64_t wait = media_->pacer.wake_delay_us;
    // At 1.25 Mb/s the budget gains 0.15625 bytes per us. Owing 222 bytes takes 1,420.8 us, cut to
    // 1,420, and the extra 1 makes sure the debt is paid on waking.
    EXPECT_EQ(wait, static_cast<uint64_t>(owed / (1250000.0 / 8 / 1000000)) + 1);
    int timeout = rtc_media_poll_timeout_ms(media_, RTC_PUMP_BUDGET);
    // Rounded up to whole milliseconds, 1,421 us to 2 ms; rounding down would wake too early and
    // find the budget still negative.
    EXPECT_EQ(timeout, static_cast<int>((wait + 999) / 1000));
    // Enough later, the rest of the frame leaves.
    uint64_t now = 1000000;
    size_t total = first;
    for (int i = 0; i < 100 && total < 18; i++) {
        // 10 ms refill about 1,562 bytes, a little over one packet, so the 11 packets left take
        // several turns.
        now += 10000;
        rtc_media_pump_video(media_, srtp_, 1, now);
        total += Take().size();
    }
    EXPECT_EQ(total, 18u);
    EXPECT_EQ(Counters().dropped, 0u);
}

TEST_F(Media, CalmLinkFinishesTheFrameOverBudget) {
    // Normal mode, short RTT: a 262,144-byte burst. A 400 KB frame goes out
    // whole past the budget; the next frame waits for the budget.
    media_->pacer.rtt_ms = 5;
    ASSERT_GT(SendVideo(AnnexB(0x65, 400000), 0, 1000000), 300);
    ASSERT_GT(SendVideo(AnnexB(0x41, 1000), 3000, 1000000), 0);
    EXPECT_EQ(rtc_media_pump_video(media_, srtp_, 1, 1000000), RTC_PUMP_BUDGET);
    auto packets = Take();
    ASSERT_FALSE(packets.empty());
    // The marker bit is set on the last packet of a frame.
    EXPECT_TRUE(packets.back()[1] & 0x80);  // the first frame ended
    EXPECT_EQ(U32(packets.back(), 4), 0u);
    // The single packet of the second frame, which must not use the overrun allowed to the first.
    EXPECT_EQ(rtc_send_queue_count(&media_->queue), 1u);
    // The same on a long path (RTT 20 ms, 32 KiB burst) stops inside the frame.
    media_->pacer.rtt_ms = 20;
    media_->pacer.last_refill_us = 0;
    ASSERT_GT(SendVideo(AnnexB(0x65, 400000), 6000, 1000000), 300);
    rtc_media_pump_video(media_, srtp_, 1, 1001000);
    packets = Take();
    ASSERT_FALSE(packets.empty());
    // No marker: the pump stopped before the end of the frame.
    EXPECT_FALSE(packets.back()[1] & 0x80);
}

TEST_F(Media, WouldBlockKeepsThePreparedPacket) {
    SendVideo(AnnexB(0x41, 100), 0, 1000000);
    SendVideo(AnnexB(0x41, 100), 3000, 1000000);
    results = {RTC_MEDIA_SEND_WOULD_BLOCK};
    EXPECT_EQ(rtc_media_pump_video(media_, srtp_, 1, 1000000), RTC_PUMP_WOULD_BLOCK);
    // After a blocked send the caller polls again within 15 ms.
    EXPECT_EQ(rtc_media_poll_timeout_ms(media_, RTC_PUMP_WOULD_BLOCK), 15);
    results = {RTC_MEDIA_SEND_INTERRUPTED};  // retried at once
    // One pump handles the interruption by calling send again, so both packets leave and the queue
    // is empty.
    EXPECT_EQ(rtc_media_pump_video(media_, srtp_, 1, 1001000), RTC_PUMP_IDLE);
    auto packets = Take();  // encrypted once: libsrtp2 accepts both
    ASSERT_EQ(packets.size(), 2u);
    // The blocked packet keeps the number it was given before the failed send. A second numbering
    // would leave a gap, and a second encryption would break its decryption.
    EXPECT_EQ(U16(packets[0], 21), 1);
    EXPECT_EQ(U16(packets[1], 21), 2);
    results = {RTC_MEDIA_SEND_NO_BUFFERS};
    SendVideo(AnnexB(0x41, 100), 6000, 1002000);
    EXPECT_EQ(rtc_media_pump_video(media_, srtp_, 1, 1002000), RTC_PUMP_NO_BUFFERS);
    // When the system is out of buffers the wait is 2 ms, shorter than the 15 ms of a blocked
    // socket.
    EXPECT_EQ(rtc_media_poll_timeout_ms(media_, RTC_PUMP_NO_BUFFERS), 2);
}

TEST_F(Media, StalledSocketDropsStaleVideoAndAsksForAKeyFrame) {
    for (int i = 0; i < 3; i++) {
        SendVideo(AnnexB(0x41, 100), 3000 * i, 1000000);
    }
    // More failures than the next two pumps use, so the socket stays stuck across both.
    results.assign(10, RTC_MEDIA_SEND_WOULD_BLOCK);
    EXPECT_EQ(rtc_media_pump_video(media_, srtp_, 1, 1000000), RTC_PUMP_WOULD_BLOCK);
    EXPECT_EQ(rtc_media_pump_video(media_, srtp_, 1, 1100000), RTC_PUMP_WOULD_BLOCK);
    SendVideo(AnnexB(0x41, 100), 9000, 1150000);  // fresh: survives the purge
    results = {RTC_MEDIA_SEND_WOULD_BLOCK};       // still stuck after 200 ms
    // This is 200 ms after the first blocked send. The send fails once more, the three frames from
    // 1,000,000 us are thrown away, the prepared one among them, and the frame that is 50 ms old
    // goes out in the same call.
    EXPECT_EQ(rtc_media_pump_video(media_, srtp_, 1, 1200000), RTC_PUMP_IDLE);
    auto packets = Take();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(U32(packets[0], 4), 9000u);
    EXPECT_EQ(Counters().dropped, 3u);
    // Later frames may refer to the dropped ones, so the encoder is asked once for a new start.
    EXPECT_EQ(keyframes, 1);
}

TEST_F(Media, StaleQueueUnderNegativeBudgetIsDropped) {
    media_->cc.target = 1000000;
    media_->cc.detector_state = RTC_CC_DETECTOR_OVERUSING;
    SendVideo(AnnexB(0x65, 20000), 0, 1000000);
    EXPECT_EQ(rtc_media_pump_video(media_, srtp_, 1, 1000000), RTC_PUMP_BUDGET);
    Take();
    // The budget stays negative (the clock does not move), and the head is over a second old.
    media_->pacer.last_refill_us = 2500000;
    // The refill time was just set to the same moment, so no time has passed for the budget and it
    // stays below zero. The head has waited 1.5 s since 1,000,000 us.
    EXPECT_EQ(rtc_media_pump_video(media_, srtp_, 1, 2500000), RTC_PUMP_IDLE);
    EXPECT_TRUE(wire.empty());
    // The 18 packets of the frame less the 7 that left in the first pump.
    EXPECT_EQ(Counters().dropped, 11u);
    EXPECT_EQ(keyframes, 1);
    EXPECT_EQ(rtc_send_queue_count(&media_->queue), 0u);
}

// The packetizers never queue a packet outside 12..1,468 bytes; the pacer
// still checks the head it is about to number and encrypt.
TEST_F(Media, HeadOutsideThePacketRoomIsDroppedAndCounted) {
    struct Case {
        size_t length;
        bool sent;
    };
    const Case cases[] = {
        {1469, false}, {RTC_SEND_QUEUE_SLOT_BYTES, false}, {11, false}, {1468, true}, {12, true},
    };
    uint64_t dropped = 0;
    uint16_t twcc = 1;  // the transport-wide number the next good packet gets
    uint32_t ts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Numbered in the stream, as a packetizer would, so that SRTP's
        // replay window takes the packets around it.
        const uint16_t seq = media_->video.sequence++;
        // Fills a slot in the way a packetizer does: reserve it, write data and fields, then
        // commit to make it part of the queue.
        RtcSendSlot* slot = rtc_send_queue_reserve(&media_->queue);
        ASSERT_NE(slot, nullptr);
        std::memset(slot->data, 0x5A, sizeof slot->data);
        // A bare RTP header: version 2, marker bit and payload type 102, sequence number,
        // timestamp 1, video SSRC.
        const uint8_t header[12] = {0x80,
                                    0x80 | 102,
                                    static_cast<uint8_t>(seq >> 8),
                                    static_cast<uint8_t>(seq),
                                    0,
                                    0,
                                    0,
                                    1,
                                    0x11,
                                    0x11,
                                    0x11,
                                    0x11};
        std::memcpy(slot->data, header, sizeof header);
        slot->length = static_cast<uint16_t>(c.length);
        slot->header_length = 12;
        // The header has no extension, so there is no place for a transport-wide number and the
        // pacer spends none on this packet.
        slot->twcc_offset = 0;
        slot->enqueue_us = 1000000;
        rtc_send_queue_commit(&media_->queue);
        // A frame was under way: a dropped head ends it.
        media_->pacer.frame_in_progress = 1;
        // Equal to the timestamp in the header above, so the crafted packet belongs to the frame
        // under way.
        media_->pacer.frame_timestamp = 1;
        ts += 3000;
        ASSERT_EQ(SendVideo(AnnexB(0x41, 100), ts, 1000000), 1);
        // The pump must go on past a dropped head to the frame behind it, and ends idle in both
        // outcomes.
        EXPECT_EQ(rtc_media_pump_video(media_, srtp_, 1, 1000000 + ts), RTC_PUMP_IDLE);
        auto packets = Take();
        ASSERT_EQ(packets.size(), c.sent ? 2u : 1u);
        // The history is a ring indexed by sequence number modulo its size, so an entry may belong
        // to another packet; the stored number tells them apart.
        const RtxEntry& stored = media_->history[seq % RTC_RTX_HISTORY_SIZE];
        if (c.sent) {
            EXPECT_EQ(packets[0].size(), c.length);
            EXPECT_EQ(U16(packets[0], 2), seq);
            EXPECT_TRUE(stored.in_use && stored.sequence == seq);
        } else {
            dropped++;
            EXPECT_FALSE(stored.in_use && stored.sequence == seq) << "kept for retransmission";
        }
        // The packet behind it goes out, numbered as if the dropped one never was.
        EXPECT_EQ(U32(packets.back(), 4), ts);
        // Advances once a case, for the follower alone. A number spent on a dropped head would
        // look like a lost packet to congestion control.
        EXPECT_EQ(U16(packets.back(), 21), twcc++);
        EXPECT_EQ(Counters().dropped, dropped);
        EXPECT_EQ(media_->pacer.frame_in_progress, 0);
    }
    // Five followers and the two crafted packets of legal length.
    EXPECT_EQ(Counters().video_packets, 2u + std::size(cases));
}

TEST_F(Media, FullQueueFailsAndAsksForAKeyFrame) {
    Bytes au = AnnexB(0x41, 10);
    for (int i = 0; i < RTC_SEND_QUEUE_SLOTS; i++) {
        // Each access unit makes one packet and nothing is pumped, so the loop fills the queue
        // exactly.
        ASSERT_EQ(SendVideo(au, 0, 1000000), 1);
    }
    EXPECT_EQ(SendVideo(au, 0, 1000000), -1);
    EXPECT_EQ(keyframes, 1);
    EXPECT_EQ(Counters().dropped, 1u);
}

TEST_F(Media, AudioRingAndPump) {
    Bytes opus(120, 0xAB);
    // The buffer has 120 bytes, so a length of 481 must be refused before any byte is read.
    EXPECT_EQ(rtc_media_send_audio(media_, opus.data(), 481, 0), -1);
    EXPECT_EQ(rtc_media_send_audio(media_, opus.data(), 0, 0), -1);
    for (int i = 0; i < RTC_AUDIO_RING_SLOTS; i++) {
        ASSERT_EQ(rtc_media_send_audio(media_, opus.data(), opus.size(), 960 * i), 0);
    }
    // A full ring gives -2, a bad length -1, so a caller can tell them apart.
    EXPECT_EQ(rtc_media_send_audio(media_, opus.data(), opus.size(), 0), -2);
    // Audio not negotiated: the waiting packets are discarded.
    rtc_media_pump_audio(media_, srtp_, 1, 1000000);
    EXPECT_TRUE(wire.empty());
    rtc_media_set_audio(media_, 111);
    for (int i = 0; i < 3; i++) {
        // Succeeds because the discarding pump above emptied the ring.
        ASSERT_EQ(rtc_media_send_audio(media_, opus.data(), opus.size(), 960 * i), 0);
    }
    rtc_media_pump_audio(media_, srtp_, 1, 1000000);
    auto packets = Take();
    ASSERT_EQ(packets.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(packets[i][0], 0x80);
        // The first packet sent carries the marker bit and the ones after it don't.
        EXPECT_EQ(packets[i][1], (i == 0 ? 0x80 : 0) | 111);
        EXPECT_EQ(U32(packets[i], 8), kAudio);
        // Audio has no header extension, so the payload follows the 12-byte header.
        EXPECT_EQ(Bytes(packets[i].begin() + 12, packets[i].end()), opus);
    }
    EXPECT_EQ(Counters().audio_packets, 3u);
    ASSERT_EQ(rtc_media_send_reports(media_, srtp_, 1, 1700000000000000ull, 1020000), 1);
    auto sr = Take(true);
    // The first report is the audio one, since no video has been sent.
    EXPECT_EQ(U32(sr[0], 4), kAudio);
    EXPECT_EQ(U32(sr[0], 16), 1920u + 960);  // 20 ms at 48 kHz after the last packet
    EXPECT_EQ(U32(sr[0], 20), 3u);
}

TEST_F(Media, FeedbackReachesTheSession) {
    // Three packets in one datagram: a sender report, a receiver report with one block on our
    // video, and a picture loss indication (type 206, format 1). The block's last two words are
    // the echoed report time 0x6F7FE666 and the delay 0x8000, half a second.
    const Bytes compound = {
        0x80, 200, 0,    6,   0, 0, 0, 9, 0,    0,    0,    0,    0,    0,   0,
        0,    0,   0,    0,   0, 0, 0, 0, 0,    0,    0,    0,    0,  // SR of the browser
        0x81, 201, 0,    7,   0, 0, 0, 9, 0x11, 0x11, 0x11, 0x11, 0,    0,   0,
        0,    0,   0,    0,   0, 0, 0, 0, 0,    0x6F, 0x7F, 0xE6, 0x66, 0,   0,
        0x80, 0,   0x81, 206, 0, 2, 0, 0, 0,    9,    0x11, 0x11, 0x11, 0x11};
    Feedback(compound, 1000000);
    auto c = Counters();
    EXPECT_EQ(c.rr_received, 1u);
    EXPECT_EQ(c.pli, 1u);
    EXPECT_EQ(keyframes, 1);
    // Round trip is arrival less echoed time less delay: 0x6F808000 - 0x6F7FE666 - 0x8000 =
    // 0x199A, or 6,554 units of 1/65,536 s, about 100 ms.
    EXPECT_NEAR(c.rtt_ms, 6554.0 / 65536 * 1000, 1e-6);
    EXPECT_NEAR(media_->pacer.rtt_ms, c.rtt_ms, 1e-9);
    // A tampered datagram is dropped whole.
    Bytes bad = browser_out_->ProtectRtcp(compound);
    // The last byte belongs to the authentication tag, so the check fails and the picture loss
    // request inside isn't counted.
    bad[bad.size() - 1] ^= 1;
    rtc_media_handle_rtcp(media_, srtp_, 1, bad.data(), bad.size(), kWall, 1000000);
    EXPECT_EQ(Counters().pli, 1u);
}

TEST_F(Media, TransportFeedbackReachesTheController) {
    for (int i = 0; i < 10; i++) {
        SendVideo(AnnexB(0x41, 200), 3000 * i, 1000000);
    }
    rtc_media_pump_video(media_, srtp_, 1, 1000000);
    ASSERT_EQ(Take().size(), 10u);
    std::vector<cctest::Report> reports;
    for (int i = 0; i < 10; i++) {
        reports.push_back({true, 5000000 + i * 1000});
    }
    // The reports start at transport-wide number 1 and so cover the ten packets just sent.
    Bytes fb = cctest::BuildFeedback(1, reports);
    // Bytes 8 to 11 hold the media source SSRC, which has to be the video one.
    fb[8] = fb[9] = fb[10] = fb[11] = 0x11;  // media source: our video
    media_->cc.last_reported = 0;            // nothing reported yet: the next target is
    Feedback(fb, 1050000);
    for (int n = 1; n <= 10; n++) {
        EXPECT_EQ(media_->cc.sent[n].state, 2) << n;
    }
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0], media_->cc.target);
    EXPECT_EQ(Counters().target, media_->cc.target);
    // Malformed feedback changes nothing and reports nothing.
    fb[15] = 0;  // status count 0
    Feedback(fb, 1100000);
    // Still the one target from the valid feedback.
    EXPECT_EQ(targets.size(), 1u);
}

TEST_F(Media, PendingLimitsApplyAtTheNextPump) {
    rtc_media_set_max_bitrate(media_, 1000000);
    EXPECT_EQ(media_->cc.max, 25000000u);  // not before the I/O thread runs
    rtc_media_pump_video(media_, srtp_, 1, 1000000);
    EXPECT_EQ(media_->cc.max, 1000000u);
    // The target was above the new maximum, so it is lowered, and the encoder hears of it once.
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0], 1000000u);
    EXPECT_EQ(Counters().target, 1000000u);
    rtc_media_set_max_bitrate(media_, 0);  // keeps the maximum
    rtc_media_pump_video(media_, srtp_, 1, 1001000);
    EXPECT_EQ(media_->cc.max, 1000000u);
    // Nothing changed in this pump, so the target isn't reported again.
    EXPECT_EQ(targets.size(), 1u);
}

TEST_F(Media, StartupBoostReportsTheTarget) {
    rtc_media_apply_rtt(media_, 12);
    ASSERT_EQ(targets.size(), 1u);
    // An RTT of 12 ms raises the starting estimate to 12 Mb/s, and the callback gets it at once,
    // without a pump.
    EXPECT_EQ(targets[0], 12000000u);
    EXPECT_EQ(Counters().estimate, 12000000u);
}

TEST(KeyframeGate, AtMostOncePerInterval) {
    struct Step {
        uint64_t now;
        int fires;
    };
    // The interval is 300 ms and its end counts: 1,299,999 is refused and 1,300,000 fires. Refused
    // calls don't move the stamp, or the request at 1,300,000 would come too soon after the one
    // before it.
    const Step steps[] = {{1000000, 1}, {1100000, 0}, {1299999, 0},
                          {1300000, 1}, {1400000, 0}, {1601000, 1}};
    uint64_t last = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(rtc_keyframe_gate(&last, s.now), s.fires) << s.now;
    }
    last = 0;  // a clock at 0 still stamps the request
    EXPECT_EQ(rtc_keyframe_gate(&last, 0), 1);
    // Zero in the stamp means that nothing was requested yet, so a request at time 0 is stored as
    // 1. Otherwise the call at 200,000 us would fire as if it were the first.
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(rtc_keyframe_gate(&last, 200000), 0);
}

}  // namespace

}  // namespace marlune

// The congestion controller's rules on an explicit clock with scripted
// feedback, and the pacing parameters it drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "rtc/cc/rtc_cc.h"
#include "rtc/cc/rtc_pacing.h"
#include "tests/rtc/cc/cc_feedback.h"

namespace marlune {

namespace {

using cctest::BuildFeedback;
using cctest::Bytes;
using cctest::Report;

// A limit of 0 asks rtc_cc_init for its default, 300,000 for min and 25,000,000 for max, so Make()
// gives a controller that starts at 4,000,000 bit/s.
std::unique_ptr<CongestionController> Make(uint32_t min = 0, uint32_t max = 0) {
    auto cc = std::make_unique<CongestionController>();
    rtc_cc_init(cc.get(), min, max);
    return cc;
}

TEST(CcInit, LimitsAndStart) {
    struct Case {
        uint32_t min, max;
        uint32_t want_min, want_max, want_estimate;
    };
    // The start value is 4,000,000 held inside the resolved limits. In the last row min 0 becomes
    // 300,000, the max of 200,000 is lifted to that, and the estimate is cut down to 300,000 as
    // well.
    const Case cases[] = {
        {300000, 1000000, 300000, 1000000, 1000000},
        {0, 0, 300000, 25000000, 4000000},
        {5000000, 2000000, 5000000, 5000000, 5000000},  // max raised to min
        {0, 200000, 300000, 300000, 300000},
    };
    for (const Case& c : cases) {
        auto cc = Make(c.min, c.max);
        EXPECT_EQ(cc->min, c.want_min);
        EXPECT_EQ(cc->max, c.want_max);
        EXPECT_EQ(cc->estimate, c.want_estimate);
        EXPECT_EQ(cc->target, c.want_estimate);
        EXPECT_EQ(cc->last_reported, c.want_estimate);
        EXPECT_EQ(cc->loss_cap, c.want_max);
        EXPECT_DOUBLE_EQ(cc->threshold, 12.5);
    }
}

TEST(CcInit, SetLimitsClampsWithoutTouchingTheReport) {
    auto cc = Make();
    // The estimate of 4,000,000 is cut to the new max at once and the target follows, while
    // last_reported keeps 4,000,000 because no report has been made.
    rtc_cc_set_limits(cc.get(), 0, 2000000);
    EXPECT_EQ(cc->min, 300000u);
    EXPECT_EQ(cc->max, 2000000u);
    EXPECT_EQ(cc->estimate, 2000000u);
    EXPECT_EQ(cc->loss_cap, 2000000u);
    EXPECT_EQ(cc->target, 2000000u);
    EXPECT_EQ(cc->last_reported, 4000000u);
    // A max of 0 keeps the 2,000,000 already set rather than going back to the 25,000,000 default;
    // otherwise min would not have to lift it to 3,000,000.
    rtc_cc_set_limits(cc.get(), 3000000, 0);  // min above max: max follows
    EXPECT_EQ(cc->max, 3000000u);
    EXPECT_EQ(cc->target, 3000000u);
}

TEST(CcStartupBoost, RttTable) {
    struct Case {
        uint32_t max;
        double rtt;
        int raised;
        uint32_t estimate;
    };
    // The boost depends on both the round trip and max: 12 ms gives 12,000,000 under the default
    // max but 18,000,000 under 40,000,000. An rtt of 0 gives no boost, nor does 25 ms, and a max
    // of 8,000,000 clamps the result.
    const Case cases[] = {
        {0, 12, 1, 12000000},     {0, 17, 1, 10000000},        {0, 25, 0, 4000000},
        {0, 0, 0, 4000000},       {40000000, 12, 1, 18000000}, {8000000, 5, 1, 8000000},
        {3000000, 5, 0, 3000000},  // already at the clamped boost
    };
    for (const Case& c : cases) {
        auto cc = Make(0, c.max);
        uint32_t target = 0;
        EXPECT_EQ(rtc_cc_on_rtt(cc.get(), c.rtt, &target), c.raised) << c.max << " " << c.rtt;
        EXPECT_EQ(cc->estimate, c.estimate);
        // When the call returns 1 the new estimate has been handed to the caller, so it must also
        // be stored as last reported.
        if (c.raised) {
            EXPECT_EQ(target, c.estimate);
            EXPECT_EQ(cc->last_reported, c.estimate);
        }
    }
    auto cc = Make();
    cc->delta_count = 1;  // the trendline has seen the path: no boost any more
    EXPECT_EQ(rtc_cc_on_rtt(cc.get(), 5, nullptr), 0);
    // A fresh controller is needed here: the delta_count set above would block the boost by itself
    // and hide the effect of recovering.
    cc = Make();
    cc->recovering = 1;
    EXPECT_EQ(rtc_cc_on_rtt(cc.get(), 5, nullptr), 0);
}

TEST(CcFeedback, MalformedIsRejectedWithoutChange) {
    Bytes good = BuildFeedback(10, {{true, 1000}, {true, 2000}});
    struct Case {
        const char* name;
        Bytes packet;
    };
    // Bytes 14 and 15 hold the status count, high byte first, right after the base number in 12
    // and 13.
    Bytes zero_count = good;
    zero_count[14] = 0;
    zero_count[15] = 0;
    Bytes too_many = good;
    too_many[14] = 0x10;
    too_many[15] = 0x01;  // 4,097
    // The chunk 0x2000 is a run of symbol 1 with length 0. It covers none of the two promised
    // statuses, so a parser that accepted it would make no progress.
    Bytes run_zero = {0x8F, 205, 0, 5, 0, 0, 0, 0, 0,    0,    0, 0,
                      0,    1,   0, 2, 0, 0, 0, 0, 0x20, 0x00, 0, 0};
    Bytes short_deltas = {
        0x8F, 205, 0, 5, 0, 0, 0, 0, 0,    0,    0, 0,
        0,    1,   0, 4, 0, 0, 0, 0, 0x40, 0x04, 1, 2};  // four 2-byte deltas
                                                         // promised, two bytes there
    Bytes chunks_past_end = {0x8F, 205, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 30, 0, 0, 0, 0};
    // Bit 0x20 of the first byte announces padding, and the last byte then gives its length. That
    // length counts itself, so 0 cannot be valid.
    Bytes bad_padding = good;
    bad_padding[0] |= 0x20;
    bad_padding.back() = 0;
    // The low five bits of the first byte are the format: 0x8F carries 15 for transport-wide
    // feedback, 0x81 carries 1 with the same version bits.
    Bytes wrong_fmt = good;
    wrong_fmt[0] = 0x81;
    Bytes wrong_type = good;
    wrong_type[1] = 206;
    const Case cases[] = {
        {"status count 0", zero_count},
        {"status count 4097", too_many},
        {"run length 0", run_zero},
        {"deltas missing", short_deltas},
        {"chunks past the end", chunks_past_end},
        {"padding count 0", bad_padding},
        {"fmt 1", wrong_fmt},
        {"psfb", wrong_type},
        {"too short", Bytes(good.begin(), good.begin() + 16)},
    };
    for (const Case& c : cases) {
        auto cc = Make();
        // Numbers 0 to 19 include 10 and 11, which the packets made from good report on. A packet
        // applied in part before its rejection would thus alter entries that exist.
        for (uint16_t n = 0; n < 20; n++) {
            rtc_cc_on_packet_sent(cc.get(), n, 1000000 + n * 1000, 1200, 0);
        }
        // The byte comparison takes in the whole struct, so a packet has to be checked to its end
        // before any field is written.
        auto before = std::make_unique<CongestionController>(*cc);
        EXPECT_EQ(rtc_cc_on_feedback(cc.get(), c.packet.data(), c.packet.size(), 2000000, nullptr),
                  -1)
            << c.name;
        EXPECT_EQ(0, std::memcmp(before.get(), cc.get(), sizeof(CongestionController))) << c.name;
    }
    // The untouched packet passes even though this controller has sent nothing, which ties the
    // rejections above to the edits and shows that reports on unknown numbers are no error.
    auto cc = Make();
    EXPECT_GE(rtc_cc_on_feedback(cc.get(), good.data(), good.size(), 1000, nullptr), 0);
}

// The packet is put together by hand because BuildFeedback writes only 2-bit vector chunks, while
// run-length and 1-bit vector chunks have to be parsed too.
TEST(CcFeedback, ChunkKindsAndSymbols) {
    // Base 100, 20 statuses: run of 5 received (1-byte deltas), a 1-bit vector of
    // 14 (received, lost alternating from received), then one 2-byte delta.
    Bytes p = {0x8F, 205, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 20, 0, 0, 1, 0};
    // In 0x2005 the top bit 0 selects a run, the next two bits give symbol 1 and the low 13 bits
    // the length 5.
    p.insert(p.end(), {0x20, 0x05});  // run, symbol 1, length 5
    // The top bits 10 mark a 1-bit vector; the 14 bits left start with 1 and alternate, which
    // makes seven received packets and therefore seven deltas below.
    p.insert(p.end(), {0xAA, 0xAA});  // 1-bit vector: 1,0,1,0,... (14 symbols)
    p.insert(p.end(), {0x40, 0x01});  // run, symbol 2, length 1
    // Deltas follow the order of the received statuses, lost ones having none. A value of 4 is 4 *
    // 250 µs, so 1 ms.
    p.insert(p.end(), {4, 4, 4, 4, 4});
    p.insert(p.end(), {4, 4, 4, 4, 4, 4, 4});
    p.insert(p.end(), {0xFF, 0xF0});  // -16 * 250 µs
    while (p.size() % 4) {
        p.push_back(0);
    }
    // The length field counts 32-bit words less one: 40 bytes give 9. The high byte in p[2] can
    // stay 0.
    p[3] = static_cast<uint8_t>(p.size() / 4 - 1);
    auto cc = Make();
    for (uint16_t n = 100; n < 120; n++) {
        rtc_cc_on_packet_sent(cc.get(), n, 1000000 + (n - 100) * 1000, 1000, 0);
    }
    ASSERT_GE(rtc_cc_on_feedback(cc.get(), p.data(), p.size(), 1100000, nullptr), 0);
    for (uint16_t n = 100; n < 120; n++) {
        int i = n - 100;
        // Offsets 5 to 18 belong to the alternating vector, so 5, 7 and on to 17 were received; 19
        // is the packet with the negative delta. State 2 stands for received and 1 for lost.
        bool received = i < 5 || (i < 19 && (i - 5) % 2 == 0) || i == 19;
        EXPECT_EQ(cc->sent[n].state, received ? 2 : 1) << n;
    }
    // The same feedback again counts nothing twice: the states stay.
    ASSERT_GE(rtc_cc_on_feedback(cc.get(), p.data(), p.size(), 1200000, nullptr), 0);
    // Packet 106 is offset 6, the first lost one in the vector.
    EXPECT_EQ(cc->sent[106].state, 1);
}

TEST(CcFeedback, ReferenceTimeWrapsForward) {
    auto cc = Make();
    Bytes p = BuildFeedback(1, {{true, 0}});
    // The three bytes from 16 hold the reference time in steps of 64 ms. This first feedback
    // carries the largest 24-bit value and still sets arrival_clock to 0, so the clock runs
    // relative to the first reference.
    p[16] = p[17] = p[18] = 0xFF;
    ASSERT_GE(rtc_cc_on_feedback(cc.get(), p.data(), p.size(), 1000, nullptr), 0);
    EXPECT_EQ(cc->arrival_clock, 0);
    p[16] = p[17] = 0;
    // From 0xFFFFFF to 1 is two steps forward modulo 2^24, hence 2 * 64,000 = 128,000 µs. Without
    // the wrap it would look like a huge jump back.
    p[18] = 1;
    ASSERT_GE(rtc_cc_on_feedback(cc.get(), p.data(), p.size(), 2000, nullptr), 0);
    EXPECT_EQ(cc->arrival_clock, 128000);
    // From 1 to 0 is the short way back, so the clock drops by one step to 64,000 instead of going
    // almost a full cycle ahead.
    p[18] = 0;  // one step back
    ASSERT_GE(rtc_cc_on_feedback(cc.get(), p.data(), p.size(), 3000, nullptr), 0);
    EXPECT_EQ(cc->arrival_clock, 64000);
}

TEST(CcFeedback, ReusedEntriesCountOnceWithoutTiming) {
    auto cc = Make();
    // The history has 4,096 entries, indexed by number modulo 4,096. Ten sends beyond that
    // overwrite entries 0 to 9.
    for (uint32_t n = 0; n < 4096 + 10; n++) {
        rtc_cc_on_packet_sent(cc.get(), static_cast<uint16_t>(n), 1000000 + n * 100, 1000, 0);
    }
    // Number 5's entry now holds 4101; feedback about 5 still counts, once.
    std::vector<Report> reports(1, Report{false, 0});
    Bytes p = BuildFeedback(5, reports);
    rtc_cc_on_feedback(cc.get(), p.data(), p.size(), 2000000, nullptr);
    EXPECT_EQ(cc->loss_lost, 1u);
    // Repeated feedback must not raise the loss count, although the entry can no longer tell that
    // number 5 was already counted.
    rtc_cc_on_feedback(cc.get(), p.data(), p.size(), 2010000, nullptr);
    EXPECT_EQ(cc->loss_lost, 1u);
    // The entry belongs to 4101 (4101 - 4096 = 5), which is still unreported. The loss of the
    // older packet must not be written into its state.
    EXPECT_EQ(cc->sent[5].number, 4101);
    EXPECT_EQ(cc->sent[5].state, 0);
}

// Feeds n packets of which `lost` are lost through one feedback at now.
void FeedLossWindow(CongestionController* cc, uint16_t* next, int n, int lost, uint64_t now) {
    std::vector<Report> reports;
    // The base is saved before the loop moves *next past this batch; the next call carries on from
    // there with fresh numbers.
    uint16_t base = *next;
    for (int i = 0; i < n; i++) {
        // Sent steadily over the 300 ms before now (so the sender is not
        // application-limited); arrivals spaced like the sends, so no delay grows.
        uint64_t sent = now - 320000 + static_cast<uint64_t>(i) * 300000 / n;
        rtc_cc_on_packet_sent(cc, (*next)++, sent, 1200, 0);
        // The quotient goes up by one at each lost packet. With n = 200 and lost = 24, i = 8 is
        // the first: 9 * 24 / 200 = 1 while 8 * 24 / 200 = 0. The steps add up to 24.
        bool is_lost = (i + 1) * lost / n != i * lost / n;  // spread out, exactly `lost`
        reports.push_back({!is_lost, static_cast<int64_t>(sent)});
    }
    Bytes p = BuildFeedback(base, reports);
    ASSERT_GE(rtc_cc_on_feedback(cc, p.data(), p.size(), now, nullptr), 0);
}

TEST(CcLoss, HeavyLossCapsOncePerInterval) {
    auto cc = Make();
    uint16_t next = 1;
    // The target is read before feeding because the loss cut is measured against the old value.
    uint32_t target = cc->target;
    FeedLossWindow(cc.get(), &next, 200, 24, 1000000);
    EXPECT_NEAR(cc->loss_fraction, 0.12, 1e-9);
    // With 24 of 200 lost the cut is 6 %, half the loss fraction: 0.94 * 4,000,000 = 3,760,000.
    EXPECT_EQ(cc->loss_cap, static_cast<uint32_t>(0.94 * target));
    EXPECT_LE(cc->estimate, cc->loss_cap);
    EXPECT_TRUE(cc->recovering);
    uint32_t cap = cc->loss_cap;
    uint32_t estimate = cc->estimate;
    // The same loss inside the interval leaves both cap and estimate alone; otherwise one lossy
    // spell would cut the rate again with each feedback.
    FeedLossWindow(cc.get(), &next, 200, 24, 1300000);  // 300 ms later
    EXPECT_EQ(cc->loss_cap, cap);
    EXPECT_EQ(cc->estimate, estimate);
    // This is 700 ms after the cut at 1,000,000, as the feedback in between made none.
    FeedLossWindow(cc.get(), &next, 200, 24, 1700000);  // 350 ms and more: again
    EXPECT_LT(cc->loss_cap, cap);
}

TEST(CcLoss, LowLossLiftsTheCap) {
    auto cc = Make();
    uint16_t next = 1;
    FeedLossWindow(cc.get(), &next, 200, 24, 1000000);
    // The cap has to be below max first, or the growth and the release below would have nothing to
    // show.
    ASSERT_LT(cc->loss_cap, cc->max);
    uint32_t cap = cc->loss_cap;
    FeedLossWindow(cc.get(), &next, 200, 10, 1500000);  // 5 %: grows
    // The cap was 3,760,000, so it grows to 1.35 * 3,760,000 + 500,000 = 5,576,000.
    EXPECT_EQ(cc->loss_cap, static_cast<uint32_t>(1.35 * cap + 500000));
    FeedLossWindow(cc.get(), &next, 200, 2, 2000000);  // 1 %: gone
    EXPECT_EQ(cc->loss_cap, cc->max);
}

// One packet per packet group, sent gap_ms(i) after the one before and
// arriving 10 ms after the one before, reported in feedback of 20; calls
// check after every feedback.
void FeedDelayScript(CongestionController* cc, int packets,
                     const std::function<double(int)>& gap_ms, const std::function<void()>& check) {
    constexpr int kPerFeedback = 20;
    // Sender and receiver clocks start at unrelated values; the delay trend comes from differences
    // between gaps, not from the offset.
    uint64_t send = 1000000;
    int64_t arrival = 5000000;
    std::vector<Report> reports;
    for (int i = 0; i < packets; i++) {
        send += static_cast<uint64_t>(gap_ms(i) * 1000);
        arrival += 10000;
        rtc_cc_on_packet_sent(cc, static_cast<uint16_t>(i + 1), send, 1200, 0);
        reports.push_back({true, arrival});
        // Packets left over after the last full batch are not reported, so packet counts should be
        // multiples of 20, as those in the table are.
        if (reports.size() == kPerFeedback) {
            // Packet i has number i + 1, so a batch ending at i starts at i + 2 - 20; for i = 19
            // that is number 1.
            Bytes p = BuildFeedback(static_cast<uint16_t>(i + 2 - kPerFeedback), reports);
            ASSERT_GE(rtc_cc_on_feedback(cc, p.data(), p.size(), send + 20000, nullptr), 0);
            reports.clear();
            check();
        }
    }
}

TEST(CcDetector, ThresholdStaysWithin6To600) {
    struct Case {
        const char* name;
        int packets;
        std::function<double(int)> gap_ms;
        double low, high;  // where the threshold ends
    };
    // Arrivals are always 10 ms apart, so the send gap alone sets the delay growth: a 6 ms gap
    // adds 4 ms of queue per packet, a 46 ms gap removes 36 ms. The building queue reaches its 6
    // ms gap at i = 1,000.
    const Case cases[] = {
        // Sends and arrivals keep pace: the trend stays near 0 and the
        // threshold sinks to its floor.
        {"steady link", 1000, [](int) { return 10.0; }, 6, 6},
        // Arrivals come ever faster than the sends (a queue draining at a
        // growing rate): the trend falls slowly enough for the threshold to
        // follow it, up to its ceiling.
        {"ever faster drain", 4000, [](int i) { return i < 400 ? 10.0 : 10 + (i - 400) / 100.0; },
         600, 600},
        // A queue building ever faster, then at a steady rate (a trend of
        // 96): the threshold follows the trend up inside its bounds.
        {"building queue", 2000, [](int i) { return std::max(6.0, 10 - i / 250.0); }, 90, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cc = Make();
        // The extremes are gathered after every feedback because the final value alone could hide
        // a threshold that left its bounds and came back.
        double lowest = cc->threshold, highest = cc->threshold;
        FeedDelayScript(cc.get(), c.packets, c.gap_ms, [&] {
            lowest = std::min(lowest, cc->threshold);
            highest = std::max(highest, cc->threshold);
        });
        EXPECT_GE(lowest, 6.0);
        EXPECT_LE(highest, 600.0);
        EXPECT_GE(cc->threshold, c.low);
        EXPECT_LE(cc->threshold, c.high);
    }
}

TEST(CcReport, SmallStepWaits200Milliseconds) {
    auto cc = Make();
    uint16_t next = 1;
    // Each call sends one packet, reports it as received and returns the result code with the
    // target. The estimate is forced to 4,150,000 beforehand, a step of 3.75 % from the 4,000,000
    // start.
    auto feed = [&](uint64_t now) {
        // Keep the rate controller from moving: its last update is fresh.
        cc->last_update = now - 10000;
        cc->last_update_valid = 1;
        cc->estimate = 4150000;
        rtc_cc_on_packet_sent(cc.get(), next, now - 30000, 1200, 0);
        Bytes p = BuildFeedback(next++, {{true, static_cast<int64_t>(now)}});
        uint32_t target = 0;
        int r = rtc_cc_on_feedback(cc.get(), p.data(), p.size(), now, &target);
        return std::make_pair(r, target);
    };
    // With the last report placed at 1,000,000, the first feed comes 100 ms later and stays
    // silent, while the second comes exactly 200 ms later and reports.
    cc->last_report_time = 1000000;
    EXPECT_EQ(feed(1100000).first, 0);
    // The internal target moves at once; just the report to the caller is held back, which is why
    // last_reported still has the old value.
    EXPECT_EQ(cc->target, 4150000u);
    EXPECT_EQ(cc->last_reported, 4000000u);
    auto later = feed(1200000);
    EXPECT_EQ(later.first, 1);
    EXPECT_EQ(later.second, 4150000u);
    EXPECT_EQ(cc->last_reported, 4150000u);
    EXPECT_EQ(feed(1300000).first, 0);  // unchanged: nothing to report
}

TEST(Pacing, ParametersPerMode) {
    struct Case {
        const char* name;
        uint32_t target;
        int detector, rate_state, recovering;
        double rtt;
        int mode;
        double rate, burst;
    };
    // The rates are 2.5 times the target in normal mode, 1.25 when backing off and 1.75 when
    // recovering. Normal mode has a floor: 400,000 would give 1,000,000 but yields 2,500,000. The
    // "decreasing" row also has recovering set, so backing off takes precedence.
    const Case cases[] = {
        {"normal short rtt", 4000000, 0, 0, 0, 5, RTC_PACING_NORMAL, 10000000, 262144},
        {"normal unknown rtt", 4000000, 0, 0, 0, 0, RTC_PACING_NORMAL, 10000000, 262144},
        {"normal long rtt", 4000000, 0, 0, 0, 20, RTC_PACING_NORMAL, 10000000, 32768},
        {"normal long rtt slow", 400000, 0, 0, 0, 20, RTC_PACING_NORMAL, 2500000, 24576},
        {"backing off", 1000000, 2, 0, 0, 5, RTC_PACING_BACKING_OFF, 1250000, 8192},
        {"decreasing", 8000000, 0, 2, 1, 5, RTC_PACING_BACKING_OFF, 10000000, 24576},
        {"recovering", 4000000, 0, 0, 1, 5, RTC_PACING_RECOVERING, 7000000, 35000},
        {"unset target", 0, 0, 0, 0, 5, RTC_PACING_NORMAL, 10000000, 262144},
    };
    for (const Case& c : cases) {
        auto cc = Make();
        // The state is written straight into the fields, so the rows can combine detector, rate
        // and recovery states without a feedback history that leads there.
        cc->target = c.target;
        cc->detector_state = c.detector;
        cc->rate_state = c.rate_state;
        cc->recovering = c.recovering;
        RtcPacingParams p = rtc_pacing_params(cc.get(), c.rtt);
        EXPECT_EQ(p.mode, c.mode) << c.name;
        EXPECT_DOUBLE_EQ(p.rate, c.rate) << c.name;
        EXPECT_DOUBLE_EQ(p.burst, c.burst) << c.name;
    }
    // At 8,000,000 bit/s one byte takes 1 µs, so a debt of 10,000 bytes needs 10,000 µs plus 1. A
    // debt of 10 bytes is raised to the minimum of 50, a huge one is capped at 15,000, and a rate
    // of 0 gives a fixed 1,000.
    EXPECT_EQ(rtc_pacing_wait_us(-10000, 8000000), 10001u);
    EXPECT_EQ(rtc_pacing_wait_us(-10, 8000000), 50u);
    EXPECT_EQ(rtc_pacing_wait_us(-1e9, 8000000), 15000u);
    EXPECT_EQ(rtc_pacing_wait_us(-10, 0), 1000u);
}

TEST(Pacing, CalmLink) {
    auto cc = Make();
    EXPECT_TRUE(rtc_pacing_link_calm(cc.get(), 5, 1000000));
    EXPECT_FALSE(rtc_pacing_link_calm(cc.get(), 15, 1000000));
    // One condition is broken at a time, and the delay is put back to 0 before the recovery check
    // so that it cannot be the cause there.
    cc->queueing_delay_ms = 20;
    EXPECT_FALSE(rtc_pacing_link_calm(cc.get(), 5, 1000000));
    cc->queueing_delay_ms = 0;
    cc->recovering = 1;
    cc->last_decrease = 1000000;
    cc->last_decrease_valid = 1;
    EXPECT_FALSE(rtc_pacing_link_calm(cc.get(), 5, 2000000));
    // The recovering flag is still set: 1.6 s after the last decrease the link counts as calm
    // again, at 1 s it does not.
    EXPECT_TRUE(rtc_pacing_link_calm(cc.get(), 5, 2600000));
}

}  // namespace

}  // namespace marlune

// The controller driving a simulated bottleneck on an explicit clock: an
// encoder producing the target rate, the pacer's budget at the pacing rate,
// a drop-tail bottleneck queue and feedback every 50 ms. The scripted link
// holds steady, loses three quarters of its capacity, then recovers.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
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

constexpr int64_t kPropagation = 10000;  // one way, µs
constexpr int64_t kQueueLimit = 300000;  // bottleneck buffer, µs of drain time
constexpr int kPacket = 1200;

struct Sent {
    int64_t send;
    bool lost;
    int64_t arrival;  // at the receiver
};

struct Sample {
    int64_t time;
    uint32_t target;
    double pacing_rate;
    double sent_rate;  // bit/s actually sent over the last sample period
    double queue_ms;   // bottleneck queue at the sample time
};

class LinkSim {
  public:
    explicit LinkSim(std::vector<std::pair<int64_t, double>> capacity)
        : capacity_(std::move(capacity)), cc_(std::make_unique<CongestionController>()) {
        rtc_cc_init(cc_.get(), 300000, 25000000);
    }

    std::vector<Sample> Run(int64_t duration) {
        std::vector<Sample> samples;
        double budget = 0;
        int64_t next_frame = 0, next_feedback = 50000, next_sample = 100000;
        uint64_t sent_bytes = 0;
        size_t pending = 0;  // bytes waiting in the pacer queue
        for (int64_t now = 1000; now <= duration; now += 1000) {
            uint64_t t = static_cast<uint64_t>(now) + 1000000;  // controller clock
            while (!feedback_.empty() && feedback_.front().first <= now) {
                Bytes& p = feedback_.front().second;
                uint32_t target = 0;
                EXPECT_GE(rtc_cc_on_feedback(cc_.get(), p.data(), p.size(), t, &target), 0);
                feedback_.pop_front();
            }
            if (now >= next_frame) {
                pending += cc_->target / 8 / 30;
                next_frame += 33333;
            }
            RtcPacingParams pp = rtc_pacing_params(cc_.get(), 2.0 * kPropagation / 1000);
            budget = std::min(pp.burst, budget + pp.rate / 8 / 1000);
            while (budget >= 0 && pending > 0) {
                size_t size = pending < static_cast<size_t>(kPacket) ? pending : kPacket;
                pending -= size;
                Send(now, t, size);
                budget = std::max(-pp.burst, budget - static_cast<double>(size));
                sent_bytes += size;
            }
            if (pending > 2000000) {
                pending = 0;  // a stale queue is dropped, as the pacer does
            }
            if (now >= next_feedback) {
                Feedback(now);
                next_feedback += 50000;
            }
            if (now >= next_sample) {
                double queue = static_cast<double>(std::max<int64_t>(0, busy_until_ - now)) / 1000;
                samples.push_back({now, cc_->target, pp.rate, sent_bytes * 8 * 10.0, queue});
                sent_bytes = 0;
                next_sample += 100000;
            }
        }
        return samples;
    }

  private:
    double CapacityAt(int64_t now) const {
        double c = capacity_.front().second;
        for (const auto& step : capacity_) {
            if (now >= step.first) {
                c = step.second;
            }
        }
        return c;
    }

    void Send(int64_t now, uint64_t t, size_t size) {
        uint16_t number = static_cast<uint16_t>(packets_.size() + 1);
        rtc_cc_on_packet_sent(cc_.get(), number, t, size, 0);
        int64_t start = std::max(now, busy_until_);
        int64_t departure = start + static_cast<int64_t>(size * 8 * 1e6 / CapacityAt(now));
        Sent s{now, false, 0};
        if (departure - now > kQueueLimit) {
            s.lost = true;
        } else {
            busy_until_ = departure;
            s.arrival = departure + kPropagation;
        }
        packets_.push_back(s);
    }

    // Reports every packet whose fate the receiver knows by now.
    void Feedback(int64_t now) {
        std::vector<Report> reports;
        size_t first = reported_;
        while (reported_ < packets_.size() && reports.size() < 1000) {
            const Sent& s = packets_[reported_];
            bool known = s.lost ? s.send + kPropagation <= now : s.arrival <= now;
            if (!known) {
                break;
            }
            reports.push_back({!s.lost, s.arrival});
            reported_++;
        }
        if (reports.empty()) {
            return;
        }
        feedback_.emplace_back(now + kPropagation,
                               BuildFeedback(static_cast<uint16_t>(first + 1), reports,
                                             static_cast<uint8_t>(feedback_count_++)));
    }

    std::vector<std::pair<int64_t, double>> capacity_;
    std::unique_ptr<CongestionController> cc_;
    std::vector<Sent> packets_;
    size_t reported_ = 0;
    int64_t busy_until_ = 0;
    std::deque<std::pair<int64_t, Bytes>> feedback_;
    int feedback_count_ = 0;
};

// Mean of one field of the samples taken in [from, to).
template <typename Field>
double Mean(const std::vector<Sample>& s, int64_t from, int64_t to, Field field) {
    double sum = 0;
    int n = 0;
    for (const Sample& x : s) {
        if (x.time >= from && x.time < to) {
            sum += static_cast<double>(x.*field);
            n++;
        }
    }
    return n ? sum / n : 0;
}

TEST(CcLink, SteadyDropAndRecovery) {
    LinkSim sim({{0, 8e6}, {20000000, 2e6}, {35000000, 8e6}});
    std::vector<Sample> s = sim.Run(60000000);
    ASSERT_FALSE(s.empty());
    for (const Sample& x : s) {
        ASSERT_GE(x.target, 300000u);
        ASSERT_LE(x.target, 25000000u);
        // the pacer always runs at least as fast as the target it follows
        ASSERT_GE(x.pacing_rate, 1.25 * x.target - 1) << x.time;
    }
    // Steady 8 Mb/s: the target settles near the capacity without sitting far above it.
    double steady = Mean(s, 10000000, 20000000, &Sample::target);
    EXPECT_GT(steady, 4.8e6);
    EXPECT_LT(steady, 9.2e6);
    // The pacer lets out what the encoder makes at the target: the sent rate follows it.
    EXPECT_NEAR(Mean(s, 10000000, 20000000, &Sample::sent_rate) / steady, 1.0, 0.15);
    // Capacity drops to 2 Mb/s: within three seconds the target is at or below it.
    double dropped = Mean(s, 23000000, 35000000, &Sample::target);
    EXPECT_LT(dropped, 2.2e6);
    EXPECT_GT(dropped, 0.8e6);
    // Capacity back: the target climbs again.
    double recovered = Mean(s, 50000000, 60000000, &Sample::target);
    EXPECT_GT(recovered, 4.8e6);
    EXPECT_LT(recovered, 9.2e6);
    if (HasFailure()) {
        for (const Sample& x : s) {
            std::printf("%5.1f s  target %8u  pacing %9.0f  sent %9.0f  queue %6.1f ms\n",
                        x.time / 1e6, x.target, x.pacing_rate, x.sent_rate, x.queue_ms);
        }
    }
}

}  // namespace

}  // namespace marlune

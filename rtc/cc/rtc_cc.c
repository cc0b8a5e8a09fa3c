#include "rtc/cc/rtc_cc.h"

#include <math.h>
#include <string.h>

#include "rtc/platform/rtc_bytes.h"

/* Where the numbers below come from: "draft" marks a value of the delay-based
 * congestion control draft (draft-ietf-rmcat-gcc-02), "trendline" one of the
 * usual trendline estimator that stands in for the draft's Kalman filter,
 * "wire" a unit of the transport-wide feedback format
 * (draft-holmer-rmcat-transport-wide-cc-extensions-01), and "tuned" one
 * chosen for this controller on desktop streams, whose sender often idles on
 * a still picture and then bursts a key frame. Rates are bit/s, times µs
 * unless named _MS. */

/* ---- limits and start-up (tuned) ---- */
#define DEFAULT_MIN 300000u
#define DEFAULT_MAX 25000000u
#define START_RATE 4000000.0
#define INITIAL_THRESHOLD_MS 12.5 /* draft: the over-use threshold's start */
/* A round trip this short is a LAN: start high instead of probing up. */
#define BOOST_MAX_RTT_MS 20
#define BOOST_RATE 10000000.0
#define FAST_BOOST_MAX_RTT_MS 15
#define FAST_BOOST_RATE 12000000.0
/* With a max of this or more the link is fast enough for the high boost. */
#define HIGH_BOOST_MAX 30000000u
#define HIGH_BOOST_RATE 18000000.0

/* ---- windowed rates (tuned) ---- */
#define SEND_WINDOW 350000
#define ACKED_WINDOW 350000
#define SHORT_ACKED_WINDOW 120000
/* Without an entry in the window, one this old at most still starts it. */
#define RATE_MAX_START_AGE 1000000
/* A rate over less time than this is noise. */
#define RATE_MIN_SPAN 40000
/* Smoothing weights of a new rate below and above the previous one: a drop
 * is followed faster than a rise. */
#define RATE_FALL_WEIGHT 0.55
#define RATE_RISE_WEIGHT 0.35
/* Sent bytes are counted in buckets of this span. */
#define SENT_BUCKET 20000

/* ---- feedback (wire) ---- */
#define FEEDBACK_HEADER 20
#define RTCP_RTPFB 205
#define FMT_TRANSPORT_CC 15
#define MAX_STATUS 4096
#define REFERENCE_UNIT_US 64000
#define DELTA_UNIT_US 250
/* A target that moved by 1/20 of the last reported one, or at all after this
 * long, is reported (tuned). */
#define REPORT_STEP_DIVISOR 20
#define REPORT_INTERVAL 200000

/* ---- packet groups and trendline ---- */
/* draft: packets sent within 5 ms are one group (burst_time). */
#define GROUP_SEND_SPAN 5000
/* tuned: a group that arrives over more than this is cut. */
#define GROUP_ARRIVAL_SPAN 35000
/* tuned: deltas outside these are a clock jump or a stall, not queueing. */
#define GROUP_MAX_SEND_DELTA_MS 1000
#define GROUP_MIN_ARRIVAL_DELTA_MS 5
#define GROUP_ARRIVAL_DELTA_LOW_MS (-1000)
#define GROUP_ARRIVAL_DELTA_HIGH_MS 2000
#define TREND_MAX_DT_MS 500   /* tuned */
#define TREND_MAX_DELTAS 1000 /* trendline */
#define TREND_SMOOTHING 0.9   /* trendline */
#define TREND_MIN_POINTS 5    /* tuned: no slope from fewer points */
#define TREND_MIN_DENOMINATOR 1e-9
#define TREND_DELTA_WEIGHT_CAP 60 /* trendline */
#define TREND_GAIN 4              /* trendline */
/* tuned (the draft has 10 ms): a key frame's burst alone must not signal. */
#define OVERUSE_TIME_MS 85
#define THRESHOLD_SKIP_MS 15    /* draft: a larger excess does not adapt it */
#define THRESHOLD_MAX_DT_MS 100 /* draft */
#define THRESHOLD_DOWN 0.00018  /* draft: K_d */
#define THRESHOLD_UP 0.0087     /* tuned: slower than the draft's K_u 0.01 */
#define THRESHOLD_MIN_MS 6      /* draft */
#define THRESHOLD_MAX_MS 600    /* draft */

/* ---- queueing delay (tuned) ---- */
/* The base delay is the minimum over two windows of this length. */
#define DELAY_MIN_WINDOW 10000000
/* A delay sample that differs from the reference by this much has moved. */
#define DELAY_MOVE 3000
/* A standing delay above this that has not moved for REBASE_AFTER is the
 * path's new base, not a queue. */
#define REBASE_DELAY_MS 50
#define REBASE_AFTER 600000
/* High delay starts above HIGH_DELAY_MS and ends at HIGH_DELAY_END_MS. */
#define HIGH_DELAY_MS 145
#define HIGH_DELAY_END_MS 120

/* ---- predicates (tuned) ---- */
/* Application-limited: the sender is far below its estimate, by its source. */
#define APP_LIMITED_RATE 500000
#define APP_LIMITED_SHARE 0.5
/* Low-rate limited: a small sender whose packets are delivered. */
#define LOW_RATE_LIMIT 2500000
#define LOW_RATE_SHARE 0.2
#define LOW_RATE_ACKED_SHARE 0.5
/* Delivery shortfall: with a queue building, the last 120 ms delivered far
 * less than was sent. Judged from LOW_RATE_LIMIT up. */
#define SHORTFALL_DELAY_MS 95
#define SHORTFALL_SHORT_SHARE 0.38
#define SHORTFALL_ACKED_SHARE 0.65
/* The queueing delay counts for as long as it moved this recently. */
#define DELAY_FRESH 500000
#define HIGH_DELAY_LASTING 1000000
#define APP_LIMITED_EXIT_WINDOW 250000
/* Up to this queueing delay a decrease may be mild. */
#define MODERATE_DELAY_MS 135

/* ---- loss levels (draft: decrease above 10 %, increase below 2 %) ---- */
#define LOSS_LOW 0.02
#define LOSS_CALM 0.05      /* tuned */
#define LOSS_TOLERATED 0.06 /* tuned */
#define LOSS_MODERATE 0.08  /* tuned: the cap grows below this */
#define LOSS_HIGH 0.1

/* ---- delay-based controller (tuned) ---- */
#define APP_LIMITED_EXIT_SHARE 0.4
/* A queue this short is calm: fast ramp-up and recovery may go faster. */
#define CALM_DELAY_MS 20
#define FAST_RAMPUP_TIME 1000000
#define HOLD_DELAY_MS 125
#define LOW_DELAY_MS 25
#define QUIET_DELAY_MS 15
/* After a decrease the rate holds this long (shorter on a calm path). */
#define DECREASE_HOLD_CALM 250000
#define DECREASE_HOLD 400000
/* Recovery ends this long after the last decrease (shorter when quiet). */
#define RECOVERY_SETTLE_QUIET 1500000
#define RECOVERY_SETTLE 4000000
/* Increases smaller than this share of a second wait and add up. */
#define MIN_INCREASE_POWER 0.02
/* Early in recovery the increase is additive. */
#define ADDITIVE_CALM 350000
#define ADDITIVE 750000
#define ADDITIVE_STEP 60000
/* Multiplicative increase per second, and the rate added per second. */
#define RECOVERY_FAST_BASE 2
#define RECOVERY_FAST_BELOW 3000000
#define RECOVERY_CALM_BASE 1.65
#define RECOVERY_BASE 1.45
#define RAMPUP_BASE 2
#define RAMPUP_BELOW 16000000
#define INCREASE_BASE 1.5
#define INCREASE_STEP 120000
/* The increase is capped from the acked rate: share and headroom. */
#define CAP_CALM_SHARE 4
#define CAP_CALM_HEADROOM 2000000
#define CAP_TOLERATED_SHARE 2.25
#define CAP_TOLERATED_HEADROOM 1000000
#define CAP_SHARE 1.5
#define CAP_HEADROOM 500000

/* ---- decrease (tuned; the draft's factor is 0.85) ---- */
/* Over-use signals closer than this are one episode. */
#define OVERUSE_EPISODE 1000000
#define NO_DECREASE_SINCE 1000000
#define DECREASE_FACTOR 0.8
#define SHORT_ACKED_FLOOR_SHARE 0.6
/* Decreases are spaced at least this far (shortfall ones less). */
#define DECREASE_GAP 220000
#define DECREASE_GAP_STALE 450000
#define SHORTFALL_DECREASE_GAP 120000
#define SHORTFALL_DEEP_SHARE 0.7
/* A sender this far under its estimate is limited by its source: a mild
 * decrease from the estimate suffices. */
#define SOURCE_LIMITED_SHARE 0.75
#define SOURCE_LIMITED_ACKED_SHARE 0.5
#define SOURCE_LIMITED_QUIET 1000000
#define SOURCE_LIMITED_DELIVERED_SHARE 0.7
#define DECREASE_FLOOR_SHARE 0.75
#define POORLY_ACKED_SHARE 0.35

/* ---- loss-based cap (tuned) ---- */
#define LOSS_WINDOW_PACKETS 100
#define LOSS_EARLY_PACKETS 20
#define LOSS_EARLY_AGE 250000
#define LOSS_EARLY_LOST 9
#define LOSS_WINDOW_AGE 500000
/* Fewer packets or losses than these are too few for a loss fraction. */
#define LOSS_FEW_PACKETS 15
#define LOSS_FEW_LOST 3
#define LOSS_DECREASE_GAP 350000
#define LOSS_AFTER_DECREASE 250000
#define LOSS_FACTOR_FLOOR 0.72
#define LOSS_DELAY_MS 100
#define LOSS_GROW_DELAY_MS 85
#define LOSS_CAP_GROWTH 1.35
#define LOSS_CAP_STEP 500000

/* ---- final target (tuned) ---- */
#define TARGET_DELAY_MS 130
#define SEVERE_DELAY_MS 150
#define SEVERE_CUT 0.35
#define DELAY_CUT 0.55
#define ESTIMATE_FLOOR_SHARE 0.55

static uint32_t clamp_rate(double x, uint32_t lo, uint32_t hi) {
    if (x < (double)lo) {
        return lo;
    }
    if (x > (double)hi) {
        return hi;
    }
    return (uint32_t)x;
}

static uint32_t clampc(const CongestionController* cc, double x) {
    return clamp_rate(x, cc->min, cc->max);
}

static double min_d(double a, double b) {
    return a < b ? a : b;
}

static double max_d(double a, double b) {
    return a > b ? a : b;
}

void rtc_cc_init(CongestionController* cc, uint32_t min, uint32_t max) {
    if (!cc) {
        return;
    }
    memset(cc, 0, sizeof(*cc));
    cc->min = min ? min : DEFAULT_MIN;
    cc->max = max ? max : DEFAULT_MAX;
    if (cc->max < cc->min) {
        cc->max = cc->min;
    }
    cc->estimate = clampc(cc, START_RATE);
    cc->target = cc->estimate;
    cc->last_reported = cc->estimate;
    cc->loss_cap = cc->max;
    cc->threshold = INITIAL_THRESHOLD_MS;
    cc->time_overusing = -1;
    cc->detector_state = RTC_CC_DETECTOR_NORMAL;
}

void rtc_cc_set_limits(CongestionController* cc, uint32_t min, uint32_t max) {
    if (!cc) {
        return;
    }
    if (min) {
        cc->min = min;
    }
    if (max) {
        cc->max = max;
    }
    if (cc->max < cc->min) {
        cc->max = cc->min;
    }
    cc->estimate = clampc(cc, cc->estimate);
    cc->loss_cap = clampc(cc, cc->loss_cap);
    cc->target = clampc(cc, min_d(cc->estimate, cc->loss_cap));
}

int rtc_cc_on_rtt(CongestionController* cc, double rtt_ms, uint32_t* target) {
    if (!cc || !(rtt_ms > 0 && rtt_ms < BOOST_MAX_RTT_MS) || cc->recovering ||
        cc->delta_count > 0) {
        return 0;
    }
    double boost = BOOST_RATE;
    if (rtt_ms < FAST_BOOST_MAX_RTT_MS) {
        boost = cc->max < HIGH_BOOST_MAX ? FAST_BOOST_RATE : HIGH_BOOST_RATE;
    }
    uint32_t d = clampc(cc, boost);
    if (cc->estimate >= d) {
        return 0;
    }
    cc->estimate = d;
    cc->target = clampc(cc, min_d(d, cc->loss_cap));
    cc->last_reported = cc->target;
    if (target) {
        *target = cc->target;
    }
    return 1;
}

/* ---- windowed rates ---- */

static void ring_append(RtcCcRateRing* ring, uint64_t time, uint64_t bytes) {
    ring->time[ring->index] = time;
    ring->bytes[ring->index] = bytes;
    ring->index = (ring->index + 1) % RTC_CC_RATE_RING;
    if (ring->count < RTC_CC_RATE_RING) {
        ring->count++;
    }
}

static int ring_slot(const RtcCcRateRing* ring, int age) {
    /* age 0 is the newest entry */
    return (ring->index - 1 - age + 2 * RTC_CC_RATE_RING) % RTC_CC_RATE_RING;
}

static void window_rate(const RtcCcRateRing* ring, uint64_t now_us, uint64_t window, int smooth,
                        double* rate) {
    int have_start = 0;
    uint64_t start = 0;
    int have_old = 0;
    uint64_t old = 0;
    for (int age = 0; age < ring->count; age++) {
        uint64_t t = ring->time[ring_slot(ring, age)];
        if (t >= now_us) {
            continue;
        }
        if (now_us - t <= window) {
            if (!have_start || t < start) {
                start = t;
                have_start = 1;
            }
        } else if (now_us - t <= RATE_MAX_START_AGE && (!have_old || t > old)) {
            old = t;
            have_old = 1;
        }
    }
    if (!have_start) {
        if (!have_old) {
            return;
        }
        start = old;
    }
    if (now_us - start < RATE_MIN_SPAN) {
        return;
    }
    uint64_t bytes = 0;
    for (int age = 0; age < ring->count; age++) {
        int slot = ring_slot(ring, age);
        uint64_t t = ring->time[slot];
        if (t > start && t <= now_us) {
            bytes += ring->bytes[slot];
        }
    }
    if (bytes == 0) {
        return;
    }
    double value = (double)bytes * 8.0 * 1000000.0 / (double)(now_us - start);
    double p = *rate;
    if (smooth && p > 0) {
        double a = p > value ? RATE_FALL_WEIGHT : RATE_RISE_WEIGHT;
        value = (1 - a) * p + a * value;
    }
    *rate = value;
}

void rtc_cc_on_packet_sent(CongestionController* cc, uint16_t number, uint64_t now_us, size_t size,
                           int retransmission) {
    if (!cc) {
        return;
    }
    RtcCcSentPacket* entry = &cc->sent[number % RTC_CC_SENT_ENTRIES];
    entry->number = number;
    entry->size = size > 0xFFFF ? 0xFFFF : (uint16_t)size;
    entry->in_use = 1;
    entry->retransmission = retransmission ? 1 : 0;
    entry->state = 0;
    entry->send_time = now_us;
    unsigned bit = number % RTC_CC_SEEN_BITS;
    cc->seen[bit / 8] &= (uint8_t) ~(1u << (bit % 8));
    if (!cc->highest_valid || (int16_t)(uint16_t)(number - (uint16_t)cc->highest_number) > 0) {
        cc->highest_number = (int16_t)number;
        cc->highest_valid = 1;
    }
    RtcCcRateRing* ring = &cc->sent_bytes;
    if (ring->count > 0) {
        int last = ring_slot(ring, 0);
        /* Entries are 20 ms buckets: measured from when the bucket was
         * opened (the last time), not from its latest packet, or a steady
         * sender would grow one bucket forever and never get a rate. */
        if (now_us >= ring->time[last] && now_us - cc->sent_last_time < SENT_BUCKET) {
            ring->bytes[last] += size;
            ring->time[last] = now_us;
            return;
        }
    }
    ring_append(ring, now_us, size);
    cc->sent_last_time = now_us;
    window_rate(ring, now_us, SEND_WINDOW, 1, &cc->send_rate);
}

/* ---- trendline and over-use detector ---- */

static void trendline_feed(CongestionController* cc, double t, double delta) {
    if (!cc->first_arrival_valid) {
        cc->first_arrival_ms = t;
        cc->last_arrival_ms = t;
        cc->first_arrival_valid = 1;
    }
    double dt = t - cc->last_arrival_ms;
    if (dt < 0) {
        dt = 0;
    }
    if (dt > TREND_MAX_DT_MS) {
        dt = TREND_MAX_DT_MS;
    }
    cc->last_arrival_ms = t;
    if (cc->delta_count < TREND_MAX_DELTAS) {
        cc->delta_count++;
    }
    cc->accumulated_delay += delta;
    cc->smoothed_delay =
        TREND_SMOOTHING * cc->smoothed_delay + (1 - TREND_SMOOTHING) * cc->accumulated_delay;

    cc->point_x[cc->point_index] = t - cc->first_arrival_ms;
    cc->point_y[cc->point_index] = cc->smoothed_delay;
    cc->point_index = (cc->point_index + 1) % RTC_CC_TREND_POINTS;
    if (cc->point_count < RTC_CC_TREND_POINTS) {
        cc->point_count++;
    }
    double slope = 0;
    if (cc->point_count >= TREND_MIN_POINTS) {
        double mx = 0, my = 0;
        for (int i = 0; i < cc->point_count; i++) {
            mx += cc->point_x[i];
            my += cc->point_y[i];
        }
        mx /= cc->point_count;
        my /= cc->point_count;
        double num = 0, den = 0;
        for (int i = 0; i < cc->point_count; i++) {
            num += (cc->point_x[i] - mx) * (cc->point_y[i] - my);
            den += (cc->point_x[i] - mx) * (cc->point_x[i] - mx);
        }
        slope = den <= TREND_MIN_DENOMINATOR ? 0 : num / den;
    }
    double trend =
        (cc->delta_count < TREND_DELTA_WEIGHT_CAP ? cc->delta_count : TREND_DELTA_WEIGHT_CAP) *
        slope * TREND_GAIN;

    if (trend > cc->threshold) {
        if (cc->time_overusing < 0) {
            cc->time_overusing = dt / 2;
        } else {
            cc->time_overusing += dt;
        }
        cc->overuse_counter++;
        if (cc->time_overusing > OVERUSE_TIME_MS && cc->overuse_counter > 1 &&
            cc->previous_trend <= trend) {
            cc->time_overusing = -1;
            cc->overuse_counter = 0;
            cc->detector_state = RTC_CC_DETECTOR_OVERUSING;
        }
    } else {
        cc->time_overusing = -1;
        cc->overuse_counter = 0;
        cc->detector_state =
            trend < -cc->threshold ? RTC_CC_DETECTOR_UNDERUSING : RTC_CC_DETECTOR_NORMAL;
    }

    double magnitude = fabs(trend);
    if (magnitude <= cc->threshold + THRESHOLD_SKIP_MS) {
        double step = dt > THRESHOLD_MAX_DT_MS ? THRESHOLD_MAX_DT_MS : dt;
        if (cc->threshold > magnitude) {
            cc->threshold -= cc->threshold * THRESHOLD_DOWN * step;
        } else {
            cc->threshold += (magnitude - cc->threshold) * THRESHOLD_UP * step;
        }
        if (cc->threshold < THRESHOLD_MIN_MS) {
            cc->threshold = THRESHOLD_MIN_MS;
        }
        if (cc->threshold > THRESHOLD_MAX_MS) {
            cc->threshold = THRESHOLD_MAX_MS;
        }
    }
    cc->previous_trend = trend;
}

/* s: a packet's send time, a: its arrival on the feedback's clock. */
static void groups_feed(CongestionController* cc, uint64_t s, int64_t a) {
    RtcCcPacketGroup* cur = &cc->current_group;
    if (!cur->valid) {
        *cur = (RtcCcPacketGroup){1, s, s, a, a};
        return;
    }
    if (s < cur->first_send) {
        return;
    }
    if (s - cur->first_send > GROUP_SEND_SPAN || a - cur->first_arrival > GROUP_ARRIVAL_SPAN) {
        RtcCcPacketGroup* prev = &cc->previous_group;
        if (prev->valid) {
            double send_delta = ((double)cur->last_send - (double)prev->last_send) / 1000.0;
            if (send_delta >= 0 && send_delta < GROUP_MAX_SEND_DELTA_MS) {
                double arrival_delta = (double)(cur->last_arrival - prev->last_arrival) / 1000.0;
                if ((send_delta > 0 || arrival_delta > GROUP_MIN_ARRIVAL_DELTA_MS) &&
                    arrival_delta > GROUP_ARRIVAL_DELTA_LOW_MS &&
                    arrival_delta < GROUP_ARRIVAL_DELTA_HIGH_MS) {
                    trendline_feed(cc, (double)cur->last_arrival / 1000.0,
                                   arrival_delta - send_delta);
                }
            }
        }
        *prev = *cur;
        *cur = (RtcCcPacketGroup){1, s, s, a, a};
        return;
    }
    if (s < cur->last_send) {
        return;
    }
    cur->last_send = s;
    cur->last_arrival = a;
}

/* ---- queueing delay ---- */

static void queueing_delay_feed(CongestionController* cc, uint64_t now_us, int64_t sample) {
    if (!cc->delay_valid) {
        cc->delay_valid = 1;
        cc->min_current = cc->min_previous = cc->reference_delay = sample;
        cc->window_start = cc->delay_moved = now_us;
        cc->queueing_delay_ms = 0;
        return;
    }
    if (now_us - cc->window_start >= DELAY_MIN_WINDOW) {
        cc->min_previous = cc->min_current;
        cc->window_start = now_us;
        cc->min_current = sample;
    } else if (sample < cc->min_current) {
        cc->min_current = sample;
    }
    int64_t base = cc->min_current < cc->min_previous ? cc->min_current : cc->min_previous;
    double q = max_d(0, (double)(sample - base) / 1000.0);
    int64_t moved = sample - cc->reference_delay;
    if (moved >= DELAY_MOVE || moved <= -DELAY_MOVE) {
        cc->delay_moved = now_us;
        cc->reference_delay = sample;
    } else if (q > REBASE_DELAY_MS && now_us - cc->delay_moved >= REBASE_AFTER) {
        /* a standing delay that no longer moves is the path's new base */
        cc->min_current = cc->min_previous = cc->reference_delay = sample;
        cc->window_start = now_us;
        cc->high_delay_start = 0;
        q = 0;
    }
    if (q > HIGH_DELAY_MS) {
        if (cc->high_delay_start == 0) {
            cc->high_delay_start = now_us;
        }
    } else if (q <= HIGH_DELAY_END_MS) {
        cc->high_delay_start = 0;
    }
    cc->queueing_delay_ms = q;
}

/* ---- predicates ---- */

/* What the decisions read, taken once per use. */
typedef struct CcView {
    double send_rate;
    double acked_rate;
    double short_acked_rate;
    double queueing_ms;
    double loss;
    int app_limited;
    int low_rate_limited;
    int shortfall;
    int delay_fresh;
    int high_delay_lasting;
    int just_left_app_limited;
} CcView;

static CcView cc_view(const CongestionController* cc, uint64_t now_us) {
    CcView v;
    v.send_rate = cc->send_rate;
    v.acked_rate = cc->acked_rate;
    v.short_acked_rate = cc->short_acked_rate;
    v.queueing_ms = cc->queueing_delay_ms;
    v.loss = cc->loss_fraction;
    double est = cc->estimate;
    double sent = v.send_rate;
    v.app_limited = sent > 0 && sent < APP_LIMITED_RATE && sent < APP_LIMITED_SHARE * est &&
                    sent < APP_LIMITED_SHARE * cc->target;
    v.low_rate_limited = sent > 0 && sent < LOW_RATE_LIMIT && sent < LOW_RATE_SHARE * est &&
                         v.acked_rate >= LOW_RATE_ACKED_SHARE * sent && v.loss < LOSS_LOW;
    v.shortfall = v.queueing_ms > SHORTFALL_DELAY_MS && v.short_acked_rate > 0 &&
                  sent >= LOW_RATE_LIMIT && v.short_acked_rate < SHORTFALL_SHORT_SHARE * sent &&
                  (v.acked_rate <= 0 || v.acked_rate < SHORTFALL_ACKED_SHARE * sent);
    v.delay_fresh = cc->delay_valid && now_us - cc->delay_moved < DELAY_FRESH;
    v.high_delay_lasting = v.delay_fresh && cc->high_delay_start != 0 &&
                           now_us - cc->high_delay_start >= HIGH_DELAY_LASTING;
    v.just_left_app_limited = cc->app_limited_exit_valid &&
                              now_us - cc->app_limited_exit < APP_LIMITED_EXIT_WINDOW &&
                              v.queueing_ms <= MODERATE_DELAY_MS;
    return v;
}

/* ---- delay-based controller ---- */

static void set_update(CongestionController* cc, uint64_t now_us) {
    cc->last_update = now_us;
    cc->last_update_valid = 1;
}

/* low_rate_no_lasting_delay: the sender is low-rate limited and the delay
 * has not stayed high, so a delay signal may be its own bursts.
 * fresh_shortfall: the delay is fresh, the sender did not just leave the
 * application-limited state, and delivery falls short of sending. */
static void decrease(CongestionController* cc, uint64_t now_us, const CcView* v,
                     int low_rate_no_lasting_delay, int fresh_shortfall) {
    if (cc->last_overuse_signal_valid && now_us - cc->last_overuse_signal < OVERUSE_EPISODE) {
        cc->last_overuse_signal = now_us;
    } else {
        cc->last_overuse_signal = now_us;
        cc->last_overuse_signal_valid = 1;
        if (low_rate_no_lasting_delay) {
            /* a first signal after a quiet second is ignored while low-rate limited */
            set_update(cc, now_us);
            return;
        }
    }
    cc->rate_state = RTC_CC_RATE_DECREASE;
    cc->recovering = 1;
    cc->fast_rampup_deadline = 0;

    double est = cc->estimate;
    double sent = v->send_rate;
    double acked = v->acked_rate;
    double short_acked = v->short_acked_rate;
    double observed = acked > 0 ? acked : est;
    double basis;
    if (fresh_shortfall && short_acked > 0 && observed > short_acked) {
        basis = short_acked;
    } else if (!low_rate_no_lasting_delay && v->delay_fresh && v->queueing_ms > MODERATE_DELAY_MS &&
               short_acked > 0 && observed > short_acked) {
        basis = max_d(short_acked, SHORT_ACKED_FLOOR_SHARE * observed);
    } else {
        basis = observed;
    }
    uint64_t since = cc->last_decrease_valid ? now_us - cc->last_decrease : NO_DECREASE_SINCE;
    int fresh_ack = !(cc->newest_acked_send_valid && cc->last_decrease_valid &&
                      cc->newest_acked_send < cc->last_decrease);
    if (!((since >= DECREASE_GAP && fresh_ack) || since >= DECREASE_GAP_STALE ||
          (fresh_shortfall && since >= SHORTFALL_DECREASE_GAP &&
           DECREASE_FACTOR * basis < SHORTFALL_DEEP_SHARE * est))) {
        return;
    }
    int moderate_delay = v->queueing_ms <= MODERATE_DELAY_MS;
    int source_limited =
        !fresh_shortfall && sent > 0 && sent < SOURCE_LIMITED_SHARE * est &&
        (acked <= 0 || acked >= SOURCE_LIMITED_ACKED_SHARE * sent) &&
        ((since >= SOURCE_LIMITED_QUIET && (moderate_delay || low_rate_no_lasting_delay) &&
          v->loss < LOSS_TOLERATED) ||
         (moderate_delay && v->loss < LOSS_CALM && acked >= SOURCE_LIMITED_DELIVERED_SHARE * sent));
    double rate;
    if (source_limited) {
        rate = DECREASE_FACTOR * est;
    } else {
        basis = DECREASE_FACTOR * basis;
        if (!fresh_shortfall && v->queueing_ms <= SHORTFALL_DELAY_MS && v->loss < LOSS_CALM &&
            (v->just_left_app_limited || (sent > 0 && acked < POORLY_ACKED_SHARE * sent))) {
            basis = max_d(basis, DECREASE_FLOOR_SHARE * est);
        }
        if (!fresh_shortfall && cc->target < cc->estimate) {
            basis = max_d(basis, DECREASE_FLOOR_SHARE * est);
        }
        rate = min_d(DECREASE_FACTOR * est, basis);
    }
    cc->estimate = clampc(cc, rate);
    cc->last_decrease = now_us;
    cc->last_decrease_valid = 1;
    set_update(cc, now_us);
}

/* The rate after an increase over power seconds (at most 1). */
static double increased_rate(const CongestionController* cc, uint64_t now_us, const CcView* v,
                             uint64_t since, int calm, double power) {
    double est = cc->estimate;
    double increased;
    uint64_t additive = (v->queueing_ms < LOW_DELAY_MS && calm) ? ADDITIVE_CALM : ADDITIVE;
    if (cc->recovering && since < additive) {
        increased = est + ADDITIVE_STEP * power;
    } else {
        double base;
        if (cc->recovering) {
            if (v->queueing_ms < QUIET_DELAY_MS && calm && est < RECOVERY_FAST_BELOW) {
                base = RECOVERY_FAST_BASE;
            } else if (v->queueing_ms < CALM_DELAY_MS && calm) {
                base = RECOVERY_CALM_BASE;
            } else {
                base = RECOVERY_BASE;
            }
        } else if (cc->fast_rampup_deadline && now_us < cc->fast_rampup_deadline && v->loss == 0 &&
                   v->queueing_ms < CALM_DELAY_MS && est < RAMPUP_BELOW) {
            base = RAMPUP_BASE;
        } else {
            base = INCREASE_BASE;
        }
        increased = est * pow(base, power) + INCREASE_STEP * power;
    }
    double acked = v->acked_rate;
    if (acked > 0) {
        double cap;
        if (!cc->recovering && calm) {
            cap = CAP_CALM_SHARE * acked + CAP_CALM_HEADROOM;
        } else if (v->loss < LOSS_TOLERATED) {
            cap = CAP_TOLERATED_SHARE * acked + CAP_TOLERATED_HEADROOM;
        } else {
            cap = CAP_SHARE * acked + CAP_HEADROOM;
        }
        if (increased > cap) {
            increased = max_d(cap, est);
        }
    }
    return increased;
}

static void delay_controller(CongestionController* cc, uint64_t now_us) {
    if (!cc->last_update_valid) {
        set_update(cc, now_us);
    }
    double power = now_us > cc->last_update ? (double)(now_us - cc->last_update) / 1000000.0 : 0;
    if (power > 1) {
        power = 1;
    }
    CcView v = cc_view(cc, now_us);
    if (v.app_limited) {
        cc->app_limited = 1;
        cc->fast_rampup_deadline = 0;
    } else if (cc->app_limited && v.send_rate >= APP_LIMITED_EXIT_SHARE * cc->estimate) {
        cc->app_limited = 0;
        cc->app_limited_exit = now_us;
        cc->app_limited_exit_valid = 1;
        v.just_left_app_limited = v.queueing_ms <= MODERATE_DELAY_MS;
        if (!cc->recovering && v.loss == 0 && v.queueing_ms < CALM_DELAY_MS) {
            cc->fast_rampup_deadline = now_us + FAST_RAMPUP_TIME;
        }
    }
    int low_rate_no_lasting_delay = v.low_rate_limited && !v.high_delay_lasting;
    int fresh_shortfall = v.delay_fresh && !v.just_left_app_limited && v.shortfall;

    if (cc->detector_state == RTC_CC_DETECTOR_OVERUSING) {
        cc->detector_state = RTC_CC_DETECTOR_NORMAL;
        if (v.app_limited) {
            set_update(cc, now_us);
            return;
        }
        decrease(cc, now_us, &v, low_rate_no_lasting_delay, fresh_shortfall);
        return;
    }
    if (!v.app_limited && v.delay_fresh &&
        ((v.queueing_ms > HIGH_DELAY_MS && !low_rate_no_lasting_delay) || fresh_shortfall)) {
        cc->detector_state = RTC_CC_DETECTOR_NORMAL;
        decrease(cc, now_us, &v, low_rate_no_lasting_delay, fresh_shortfall);
        return;
    }
    if (cc->detector_state == RTC_CC_DETECTOR_UNDERUSING ||
        (!v.app_limited && v.delay_fresh && v.queueing_ms > HOLD_DELAY_MS)) {
        cc->rate_state = RTC_CC_RATE_HOLD;
        set_update(cc, now_us);
        return;
    }
    uint64_t since = cc->last_decrease_valid ? now_us - cc->last_decrease : UINT64_MAX;
    int calm = v.loss < LOSS_CALM;
    if (cc->rate_state == RTC_CC_RATE_DECREASE) {
        uint64_t hold = (v.queueing_ms < LOW_DELAY_MS && calm) ? DECREASE_HOLD_CALM : DECREASE_HOLD;
        if (since < hold) {
            set_update(cc, now_us);
            return;
        }
    }
    cc->rate_state = RTC_CC_RATE_INCREASE;
    if (cc->recovering) {
        uint64_t settle = (v.queueing_ms < QUIET_DELAY_MS && v.loss < LOSS_LOW)
                              ? RECOVERY_SETTLE_QUIET
                              : RECOVERY_SETTLE;
        if (since > settle && calm) {
            cc->recovering = 0;
        }
    }
    if (power < MIN_INCREASE_POWER) {
        return;
    }
    cc->estimate = clampc(cc, increased_rate(cc, now_us, &v, since, calm, power));
    set_update(cc, now_us);
}

/* ---- loss-based cap ---- */

static void loss_restart(CongestionController* cc, uint64_t now_us) {
    cc->loss_received = 0;
    cc->loss_lost = 0;
    cc->loss_window_start = now_us;
}

static void loss_update(CongestionController* cc, uint64_t now_us, uint32_t received,
                        uint32_t lost) {
    if (!cc->loss_window_valid) {
        cc->loss_window_start = now_us;
        cc->loss_window_valid = 1;
    }
    cc->loss_received += received;
    cc->loss_lost += lost;
    uint32_t n = cc->loss_received + cc->loss_lost;
    uint64_t age = now_us - cc->loss_window_start;
    if (n < LOSS_WINDOW_PACKETS) {
        if (n >= LOSS_EARLY_PACKETS && (age >= LOSS_EARLY_AGE || cc->loss_lost > LOSS_EARLY_LOST)) {
            /* evaluate */
        } else if (age < LOSS_WINDOW_AGE) {
            return;
        }
        if (n == 0) {
            loss_restart(cc, now_us);
            return;
        }
    }
    int few = n < LOSS_FEW_PACKETS || cc->loss_lost < LOSS_FEW_LOST;
    double loss = (double)cc->loss_lost / (double)n;
    if (!(few && loss >= LOSS_LOW)) {
        cc->loss_fraction = loss;
    }
    CcView v = cc_view(cc, now_us);
    if (loss > LOSS_HIGH && !few && !v.app_limited) {
        int loss_ready =
            !cc->last_loss_decrease_valid || now_us - cc->last_loss_decrease >= LOSS_DECREASE_GAP;
        int any_ready =
            !cc->last_decrease_valid || now_us - cc->last_decrease >= LOSS_AFTER_DECREASE;
        if (loss_ready && any_ready) {
            /* draft: the rate falls by half the loss fraction */
            double factor = max_d(LOSS_FACTOR_FLOOR, 1 - loss / 2);
            double base =
                (v.queueing_ms > LOSS_DELAY_MS && v.acked_rate > 0 && v.acked_rate < cc->target)
                    ? v.acked_rate
                    : cc->target;
            cc->loss_cap = clampc(cc, base * factor);
            if (cc->estimate > cc->loss_cap) {
                cc->estimate = cc->loss_cap;
            }
            cc->recovering = 1;
            cc->rate_state = RTC_CC_RATE_DECREASE;
            cc->last_decrease = cc->last_loss_decrease = now_us;
            cc->last_decrease_valid = cc->last_loss_decrease_valid = 1;
        }
    } else if (loss < LOSS_LOW) {
        cc->loss_cap = cc->max;
    } else if (loss <= LOSS_MODERATE) {
        if (cc->loss_cap < cc->max && v.queueing_ms < LOSS_GROW_DELAY_MS) {
            cc->loss_cap = clampc(cc, LOSS_CAP_GROWTH * cc->loss_cap + LOSS_CAP_STEP);
        }
    }
    loss_restart(cc, now_us);
}

/* ---- feedback ---- */

/* Decodes the status symbols; the count of delta bytes they expect in
 * *deltas and the offset after the chunks in *end; 0 or -1. */
static int decode_chunks(const uint8_t* packet, size_t length, unsigned count, uint8_t* symbols,
                         size_t* deltas, size_t* end) {
    size_t at = FEEDBACK_HEADER;
    unsigned have = 0;
    size_t expect = 0;
    while (have < count) {
        if (at + 2 > length) {
            return -1;
        }
        uint16_t chunk = rtc_read_be16(packet + at);
        at += 2;
        if (!(chunk & 0x8000)) {
            uint8_t symbol = (uint8_t)((chunk >> 13) & 3);
            unsigned run = chunk & 0x1FFF;
            if (run == 0) {
                return -1;
            }
            if (run > count - have) {
                run = count - have;
            }
            memset(symbols + have, symbol, run);
            have += run;
            expect += (symbol == 1 ? 1 : symbol == 2 ? 2 : 0) * (size_t)run;
        } else {
            int two_bit = (chunk & 0x4000) != 0;
            int n = two_bit ? 7 : 14;
            for (int i = 0; i < n && have < count; i++) {
                uint8_t symbol = two_bit ? (uint8_t)((chunk >> (12 - 2 * i)) & 3)
                                         : (uint8_t)((chunk >> (13 - i)) & 1);
                symbols[have++] = symbol;
                expect += symbol == 1 ? 1 : symbol == 2 ? 2 : 0;
            }
        }
    }
    if (length - at < expect) {
        return -1;
    }
    *deltas = expect;
    *end = at;
    return 0;
}

static void mark_seen(CongestionController* cc, uint16_t number) {
    unsigned bit = number % RTC_CC_SEEN_BITS;
    cc->seen[bit / 8] |= (uint8_t)(1u << (bit % 8));
}

static int is_seen(const CongestionController* cc, uint16_t number) {
    unsigned bit = number % RTC_CC_SEEN_BITS;
    return (cc->seen[bit / 8] >> (bit % 8)) & 1;
}

static double final_target(CongestionController* cc, uint64_t now_us) {
    CcView v = cc_view(cc, now_us);
    double capped = min_d(cc->estimate, cc->loss_cap);
    if (!v.app_limited && (!v.low_rate_limited || v.high_delay_lasting) && cc->recovering &&
        v.delay_fresh && (v.queueing_ms > TARGET_DELAY_MS || v.shortfall)) {
        double basis = v.acked_rate > 0 ? v.acked_rate : capped;
        if (v.short_acked_rate > 0 && v.short_acked_rate < basis && v.send_rate >= LOW_RATE_LIMIT &&
            v.short_acked_rate < SHORTFALL_SHORT_SHARE * v.send_rate) {
            basis = v.short_acked_rate;
        }
        uint32_t cut =
            clampc(cc, basis * (v.queueing_ms > SEVERE_DELAY_MS ? SEVERE_CUT : DELAY_CUT));
        uint32_t lowest = clampc(cc, ESTIMATE_FLOOR_SHARE * cc->estimate);
        if (cut > lowest) {
            lowest = cut;
        }
        capped = min_d(capped, lowest);
    }
    return capped;
}

/* A feedback packet that passed validation: its header fields, the status
 * symbols and where the arrival deltas start. */
typedef struct CcFeedback {
    size_t length; /* without padding */
    uint16_t base;
    unsigned count;
    uint32_t reference;
    size_t deltas_at;
    uint8_t symbols[MAX_STATUS];
} CcFeedback;

/* What the statuses of one feedback added up to. */
typedef struct CcTally {
    uint32_t received;
    uint32_t lost;
    uint64_t acked_bytes;
    int timed;
    int64_t delay_sample; /* of the last timed receipt */
    int newest_valid;
    uint64_t newest_send;
} CcTally;

/* 0 with fb filled, or -1 for a packet that is not transport-wide feedback
 * or does not hold what it declares. */
static int parse_feedback(const uint8_t* packet, size_t length, CcFeedback* fb) {
    if (!packet || length < FEEDBACK_HEADER || (packet[0] >> 6) != 2 || packet[1] != RTCP_RTPFB ||
        (packet[0] & 0x1F) != FMT_TRANSPORT_CC) {
        return -1;
    }
    if (packet[0] & 0x20) {
        uint8_t padding = packet[length - 1];
        if (padding == 0 || padding > length - FEEDBACK_HEADER) {
            return -1;
        }
        length -= padding;
    }
    fb->length = length;
    fb->base = rtc_read_be16(packet + 12);
    fb->count = rtc_read_be16(packet + 14);
    if (fb->count < 1 || fb->count > MAX_STATUS) {
        return -1;
    }
    fb->reference = rtc_read_be24(packet + 16);
    size_t delta_bytes = 0;
    return decode_chunks(packet, length, fb->count, fb->symbols, &delta_bytes, &fb->deltas_at);
}

/* The reference time counts 64 ms units in 24 bits: the clock advances by
 * the signed difference to the last one. */
static void advance_arrival_clock(CongestionController* cc, uint32_t reference) {
    if (!cc->reference_valid) {
        cc->reference_valid = 1;
        cc->arrival_clock = 0;
    } else {
        int32_t diff = (int32_t)((reference - cc->last_reference) & 0xFFFFFF);
        if (diff & 0x800000) {
            diff -= 0x1000000;
        }
        cc->arrival_clock += (int64_t)diff * REFERENCE_UNIT_US;
    }
    cc->last_reference = reference;
}

/* Marks each reported packet received or lost (once), feeds the timed
 * receipts to the packet groups in order, and counts them. */
static void count_statuses(CongestionController* cc, const uint8_t* packet, const CcFeedback* fb,
                           CcTally* tally) {
    memset(tally, 0, sizeof *tally);
    int64_t arrival = cc->arrival_clock;
    size_t at = fb->deltas_at;
    for (unsigned i = 0; i < fb->count; i++) {
        uint8_t symbol = fb->symbols[i];
        if (symbol == 1) {
            arrival += (int64_t)packet[at] * DELTA_UNIT_US;
            at += 1;
        } else if (symbol == 2) {
            arrival += (int64_t)(int16_t)rtc_read_be16(packet + at) * DELTA_UNIT_US;
            at += 2;
        }
        uint16_t number = (uint16_t)(fb->base + i);
        RtcCcSentPacket* entry = &cc->sent[number % RTC_CC_SENT_ENTRIES];
        if (!entry->in_use) {
            continue;
        }
        if (entry->number == number) {
            if ((symbol == 1 || symbol == 2) && entry->state != 2) {
                entry->state = 2;
                mark_seen(cc, number);
                tally->delay_sample = arrival - (int64_t)entry->send_time;
                tally->timed = 1;
                if (!tally->newest_valid || entry->send_time > tally->newest_send) {
                    tally->newest_send = entry->send_time;
                    tally->newest_valid = 1;
                }
                groups_feed(cc, entry->send_time, arrival);
                tally->acked_bytes += entry->size;
                tally->received++;
            } else if (symbol == 3 && entry->state != 2) {
                entry->state = 2;
                mark_seen(cc, number);
                tally->acked_bytes += entry->size;
                tally->received++;
            } else if (symbol == 0 && entry->state == 0) {
                entry->state = 1;
                mark_seen(cc, number);
                tally->lost++;
            }
        } else if ((int16_t)(uint16_t)(entry->number - number) > 0 && cc->highest_valid) {
            /* the entry was reused: count the old number once, without timing */
            uint16_t behind = (uint16_t)((uint16_t)cc->highest_number - number);
            if ((int16_t)behind >= 0 && behind < RTC_CC_SEEN_BITS && !is_seen(cc, number)) {
                mark_seen(cc, number);
                if (symbol == 0) {
                    tally->lost++;
                } else {
                    tally->received++;
                }
            }
        }
    }
}

/* The queueing delay, the newest acknowledged send time and the acked rates
 * from one feedback's tally. */
static void apply_tally(CongestionController* cc, uint64_t now_us, const CcTally* tally) {
    if (tally->timed) {
        queueing_delay_feed(cc, now_us, tally->delay_sample);
    }
    if (tally->newest_valid) {
        cc->newest_acked_send = tally->newest_send;
        cc->newest_acked_send_valid = 1;
    }
    if (tally->acked_bytes > 0) {
        ring_append(&cc->acked, now_us, tally->acked_bytes);
        window_rate(&cc->acked, now_us, ACKED_WINDOW, 1, &cc->acked_rate);
        window_rate(&cc->acked, now_us, SHORT_ACKED_WINDOW, 0, &cc->short_acked_rate);
    }
}

/* 1 when the target moved enough (or long enough ago) to be reported. */
static int report_target(CongestionController* cc, uint64_t now_us, uint32_t* target) {
    uint32_t last = cc->last_reported;
    uint32_t diff = cc->target > last ? cc->target - last : last - cc->target;
    if (last == 0 || diff >= last / REPORT_STEP_DIVISOR ||
        (diff > 0 && now_us - cc->last_report_time >= REPORT_INTERVAL)) {
        cc->last_reported = cc->target;
        cc->last_report_time = now_us;
        if (target) {
            *target = cc->target;
        }
        return 1;
    }
    return 0;
}

int rtc_cc_on_feedback(CongestionController* cc, const uint8_t* packet, size_t length,
                       uint64_t now_us, uint32_t* target) {
    CcFeedback fb;
    if (!cc || parse_feedback(packet, length, &fb) != 0) {
        return -1;
    }
    advance_arrival_clock(cc, fb.reference);
    CcTally tally;
    count_statuses(cc, packet, &fb, &tally);
    apply_tally(cc, now_us, &tally);
    delay_controller(cc, now_us);
    loss_update(cc, now_us, tally.received, tally.lost);
    cc->target = clampc(cc, final_target(cc, now_us));
    return report_target(cc, now_us, target);
}

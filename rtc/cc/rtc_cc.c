#include "rtc/cc/rtc_cc.h"

#include <math.h>
#include <string.h>

#include "rtc/platform/rtc_bytes.h"

#define DEFAULT_MIN 300000u
#define DEFAULT_MAX 25000000u
#define START_RATE 4000000.0
#define SEND_WINDOW 350000
#define ACKED_WINDOW 350000
#define SHORT_ACKED_WINDOW 120000
#define MAX_STATUS 4096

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
    cc->threshold = 12.5;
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
    if (!cc || !(rtt_ms > 0 && rtt_ms < 20) || cc->recovering || cc->delta_count > 0) {
        return 0;
    }
    double boost = 10000000.0;
    if (rtt_ms < 15) {
        boost = cc->max < 30000000u ? 12000000.0 : 18000000.0;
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
        } else if (now_us - t <= 1000000 && (!have_old || t > old)) {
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
    if (now_us - start < 40000) {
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
        double a = p > value ? 0.55 : 0.35;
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
        if (now_us >= ring->time[last] && now_us - cc->sent_last_time < 20000) {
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
    if (dt > 500) {
        dt = 500;
    }
    cc->last_arrival_ms = t;
    if (cc->delta_count < 1000) {
        cc->delta_count++;
    }
    cc->accumulated_delay += delta;
    cc->smoothed_delay = 0.9 * cc->smoothed_delay + (1 - 0.9) * cc->accumulated_delay;

    cc->point_x[cc->point_index] = t - cc->first_arrival_ms;
    cc->point_y[cc->point_index] = cc->smoothed_delay;
    cc->point_index = (cc->point_index + 1) % RTC_CC_TREND_POINTS;
    if (cc->point_count < RTC_CC_TREND_POINTS) {
        cc->point_count++;
    }
    double slope = 0;
    if (cc->point_count >= 5) {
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
        slope = den <= 1e-9 ? 0 : num / den;
    }
    double trend = (cc->delta_count < 60 ? cc->delta_count : 60) * slope * 4;

    if (trend > cc->threshold) {
        if (cc->time_overusing < 0) {
            cc->time_overusing = dt / 2;
        } else {
            cc->time_overusing += dt;
        }
        cc->overuse_counter++;
        if (cc->time_overusing > 85 && cc->overuse_counter > 1 && cc->previous_trend <= trend) {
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
    if (magnitude <= cc->threshold + 15) {
        double step = dt > 100 ? 100 : dt;
        if (cc->threshold > magnitude) {
            cc->threshold -= cc->threshold * 0.00018 * step;
        } else {
            cc->threshold += (magnitude - cc->threshold) * 0.0087 * step;
        }
        if (cc->threshold < 6) {
            cc->threshold = 6;
        }
        if (cc->threshold > 600) {
            cc->threshold = 600;
        }
    }
    cc->previous_trend = trend;
}

static void groups_feed(CongestionController* cc, uint64_t s, int64_t a) {
    RtcCcPacketGroup* cur = &cc->current_group;
    if (!cur->valid) {
        *cur = (RtcCcPacketGroup){1, s, s, a, a};
        return;
    }
    if (s < cur->first_send) {
        return;
    }
    if (s - cur->first_send > 5000 || a - cur->first_arrival > 35000) {
        RtcCcPacketGroup* prev = &cc->previous_group;
        if (prev->valid) {
            double d = ((double)cur->last_send - (double)prev->last_send) / 1000.0;
            if (d >= 0 && d < 1000) {
                double f = (double)(cur->last_arrival - prev->last_arrival) / 1000.0;
                if ((d > 0 || f > 5) && f > -1000 && f < 2000) {
                    trendline_feed(cc, (double)cur->last_arrival / 1000.0, f - d);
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
    if (now_us - cc->window_start >= 10000000) {
        cc->min_previous = cc->min_current;
        cc->window_start = now_us;
        cc->min_current = sample;
    } else if (sample < cc->min_current) {
        cc->min_current = sample;
    }
    int64_t base = cc->min_current < cc->min_previous ? cc->min_current : cc->min_previous;
    double q = max_d(0, (double)(sample - base) / 1000.0);
    int64_t moved = sample - cc->reference_delay;
    if (moved >= 3000 || moved <= -3000) {
        cc->delay_moved = now_us;
        cc->reference_delay = sample;
    } else if (q > 50 && now_us - cc->delay_moved >= 600000) {
        /* a standing delay that no longer moves is the path's new base */
        cc->min_current = cc->min_previous = cc->reference_delay = sample;
        cc->window_start = now_us;
        cc->high_delay_start = 0;
        q = 0;
    }
    if (q > 145) {
        if (cc->high_delay_start == 0) {
            cc->high_delay_start = now_us;
        }
    } else if (q <= 120) {
        cc->high_delay_start = 0;
    }
    cc->queueing_delay_ms = q;
}

/* ---- predicates ---- */

typedef struct CcView {
    double R, A, S, q, L;
    int app_limited;
    int low_rate_limited;
    int shortfall;
    int delay_fresh;
    int high_delay_lasting;
    int just_left_app_limited;
} CcView;

static CcView cc_view(const CongestionController* cc, uint64_t now_us) {
    CcView v;
    v.R = cc->send_rate;
    v.A = cc->acked_rate;
    v.S = cc->short_acked_rate;
    v.q = cc->queueing_delay_ms;
    v.L = cc->loss_fraction;
    double est = cc->estimate;
    v.app_limited = v.R > 0 && v.R < 500000 && v.R < 0.5 * est && v.R < 0.5 * cc->target;
    v.low_rate_limited =
        v.R > 0 && v.R < 2500000 && v.R < 0.2 * est && v.A >= 0.5 * v.R && v.L < 0.02;
    v.shortfall =
        v.q > 95 && v.S > 0 && v.R >= 2500000 && v.S < 0.38 * v.R && (v.A <= 0 || v.A < 0.65 * v.R);
    v.delay_fresh = cc->delay_valid && now_us - cc->delay_moved < 500000;
    v.high_delay_lasting =
        v.delay_fresh && cc->high_delay_start != 0 && now_us - cc->high_delay_start >= 1000000;
    v.just_left_app_limited =
        cc->app_limited_exit_valid && now_us - cc->app_limited_exit < 250000 && v.q <= 135;
    return v;
}

/* ---- delay-based controller ---- */

static void set_update(CongestionController* cc, uint64_t now_us) {
    cc->last_update = now_us;
    cc->last_update_valid = 1;
}

static void decrease(CongestionController* cc, uint64_t now_us, const CcView* v, int e, int f) {
    if (cc->last_overuse_signal_valid && now_us - cc->last_overuse_signal < 1000000) {
        cc->last_overuse_signal = now_us;
    } else {
        cc->last_overuse_signal = now_us;
        cc->last_overuse_signal_valid = 1;
        if (e) {
            /* a first signal after a quiet second is ignored while low-rate limited */
            set_update(cc, now_us);
            return;
        }
    }
    cc->rate_state = RTC_CC_RATE_DECREASE;
    cc->recovering = 1;
    cc->fast_rampup_deadline = 0;

    double est = cc->estimate;
    double o = v->A > 0 ? v->A : est;
    double t;
    if (f && v->S > 0 && o > v->S) {
        t = v->S;
    } else if (!e && v->delay_fresh && v->q > 135 && v->S > 0 && o > v->S) {
        t = max_d(v->S, 0.6 * o);
    } else {
        t = o;
    }
    uint64_t since = cc->last_decrease_valid ? now_us - cc->last_decrease : 1000000;
    int fresh_ack = !(cc->newest_acked_send_valid && cc->last_decrease_valid &&
                      cc->newest_acked_send < cc->last_decrease);
    if (!((since >= 220000 && fresh_ack) || since >= 450000 ||
          (f && since >= 120000 && 0.8 * t < 0.7 * est))) {
        return;
    }
    double d;
    if (!f && v->R > 0 && v->R < 0.75 * est && (v->A <= 0 || v->A >= 0.5 * v->R) &&
        ((since >= 1000000 && (v->q <= 135 || e) && v->L < 0.06) ||
         (v->q <= 135 && v->L < 0.05 && v->A >= 0.7 * v->R))) {
        d = 0.8 * est;
    } else {
        t = 0.8 * t;
        if (!f && v->q <= 95 && v->L < 0.05 &&
            (v->just_left_app_limited || (v->R > 0 && v->A < 0.35 * v->R))) {
            t = max_d(t, 0.75 * est);
        }
        if (!f && cc->target < cc->estimate) {
            t = max_d(t, 0.75 * est);
        }
        d = min_d(0.8 * est, t);
    }
    cc->estimate = clampc(cc, d);
    cc->last_decrease = now_us;
    cc->last_decrease_valid = 1;
    set_update(cc, now_us);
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
    } else if (cc->app_limited && v.R >= 0.4 * cc->estimate) {
        cc->app_limited = 0;
        cc->app_limited_exit = now_us;
        cc->app_limited_exit_valid = 1;
        v.just_left_app_limited = v.q <= 135;
        if (!cc->recovering && v.L == 0 && v.q < 20) {
            cc->fast_rampup_deadline = now_us + 1000000;
        }
    }
    int e = v.low_rate_limited && !v.high_delay_lasting;
    int f = v.delay_fresh && !v.just_left_app_limited && v.shortfall;

    if (cc->detector_state == RTC_CC_DETECTOR_OVERUSING) {
        cc->detector_state = RTC_CC_DETECTOR_NORMAL;
        if (v.app_limited) {
            set_update(cc, now_us);
            return;
        }
        decrease(cc, now_us, &v, e, f);
        return;
    }
    if (!v.app_limited && v.delay_fresh && ((v.q > 145 && !e) || f)) {
        cc->detector_state = RTC_CC_DETECTOR_NORMAL;
        decrease(cc, now_us, &v, e, f);
        return;
    }
    if (cc->detector_state == RTC_CC_DETECTOR_UNDERUSING ||
        (!v.app_limited && v.delay_fresh && v.q > 125)) {
        cc->rate_state = RTC_CC_RATE_HOLD;
        set_update(cc, now_us);
        return;
    }
    uint64_t since = cc->last_decrease_valid ? now_us - cc->last_decrease : UINT64_MAX;
    int calm = v.L < 0.05;
    if (cc->rate_state == RTC_CC_RATE_DECREASE) {
        uint64_t hold = (v.q < 25 && calm) ? 250000 : 400000;
        if (since < hold) {
            set_update(cc, now_us);
            return;
        }
    }
    cc->rate_state = RTC_CC_RATE_INCREASE;
    if (cc->recovering) {
        uint64_t settle = (v.q < 15 && v.L < 0.02) ? 1500000 : 4000000;
        if (since > settle && calm) {
            cc->recovering = 0;
        }
    }
    if (power < 0.02) {
        return;
    }
    double est = cc->estimate;
    double w;
    uint64_t additive = (v.q < 25 && calm) ? 350000 : 750000;
    if (cc->recovering && since < additive) {
        w = est + 60000 * power;
    } else {
        double base;
        if (cc->recovering) {
            if (v.q < 15 && calm && est < 3000000) {
                base = 2;
            } else if (v.q < 20 && calm) {
                base = 1.65;
            } else {
                base = 1.45;
            }
        } else if (cc->fast_rampup_deadline && now_us < cc->fast_rampup_deadline && v.L == 0 &&
                   v.q < 20 && est < 16000000) {
            base = 2;
        } else {
            base = 1.5;
        }
        w = est * pow(base, power) + 120000 * power;
    }
    if (v.A > 0) {
        double cap;
        if (!cc->recovering && calm) {
            cap = 4 * v.A + 2000000;
        } else if (v.L < 0.06) {
            cap = 2.25 * v.A + 1000000;
        } else {
            cap = 1.5 * v.A + 500000;
        }
        if (w > cap) {
            w = max_d(cap, est);
        }
    }
    cc->estimate = clampc(cc, w);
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
    if (n < 100) {
        if (n >= 20 && (age >= 250000 || cc->loss_lost > 9)) {
            /* evaluate */
        } else if (age < 500000) {
            return;
        }
        if (n == 0) {
            loss_restart(cc, now_us);
            return;
        }
    }
    int few = n < 15 || cc->loss_lost < 3;
    double p = (double)cc->loss_lost / (double)n;
    if (!(few && p >= 0.02)) {
        cc->loss_fraction = p;
    }
    CcView v = cc_view(cc, now_us);
    if (p > 0.1 && !few && !v.app_limited) {
        int loss_ready = !cc->last_loss_decrease_valid || now_us - cc->last_loss_decrease >= 350000;
        int any_ready = !cc->last_decrease_valid || now_us - cc->last_decrease >= 250000;
        if (loss_ready && any_ready) {
            double factor = max_d(0.72, 1 - p / 2);
            double base = (v.q > 100 && v.A > 0 && v.A < cc->target) ? v.A : cc->target;
            cc->loss_cap = clampc(cc, base * factor);
            if (cc->estimate > cc->loss_cap) {
                cc->estimate = cc->loss_cap;
            }
            cc->recovering = 1;
            cc->rate_state = RTC_CC_RATE_DECREASE;
            cc->last_decrease = cc->last_loss_decrease = now_us;
            cc->last_decrease_valid = cc->last_loss_decrease_valid = 1;
        }
    } else if (p < 0.02) {
        cc->loss_cap = cc->max;
    } else if (p <= 0.08) {
        if (cc->loss_cap < cc->max && v.q < 85) {
            cc->loss_cap = clampc(cc, 1.35 * cc->loss_cap + 500000);
        }
    }
    loss_restart(cc, now_us);
}

/* ---- feedback ---- */

/* Decodes the status symbols; the count of delta bytes they expect in
 * *deltas and the offset after the chunks in *end; 0 or -1. */
static int decode_chunks(const uint8_t* packet, size_t length, unsigned count, uint8_t* symbols,
                         size_t* deltas, size_t* end) {
    size_t at = 20;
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
    double m = min_d(cc->estimate, cc->loss_cap);
    if (!v.app_limited && (!v.low_rate_limited || v.high_delay_lasting) && cc->recovering &&
        v.delay_fresh && (v.q > 130 || v.shortfall)) {
        double t = v.A > 0 ? v.A : m;
        if (v.S > 0 && v.S < t && v.R >= 2500000 && v.S < 0.38 * v.R) {
            t = v.S;
        }
        uint32_t b = clampc(cc, t * (v.q > 150 ? 0.35 : 0.55));
        uint32_t c = clampc(cc, 0.55 * cc->estimate);
        if (b > c) {
            c = b;
        }
        m = min_d(m, c);
    }
    return m;
}

int rtc_cc_on_feedback(CongestionController* cc, const uint8_t* packet, size_t length,
                       uint64_t now_us, uint32_t* target) {
    if (!cc || !packet || length < 20 || (packet[0] >> 6) != 2 || packet[1] != 205 ||
        (packet[0] & 0x1F) != 15) {
        return -1;
    }
    if (packet[0] & 0x20) {
        uint8_t padding = packet[length - 1];
        if (padding == 0 || padding > length - 20) {
            return -1;
        }
        length -= padding;
    }
    uint16_t base = rtc_read_be16(packet + 12);
    unsigned count = rtc_read_be16(packet + 14);
    if (count < 1 || count > MAX_STATUS) {
        return -1;
    }
    uint32_t reference = rtc_read_be24(packet + 16);
    uint8_t symbols[MAX_STATUS];
    size_t delta_bytes = 0;
    size_t at = 0;
    if (decode_chunks(packet, length, count, symbols, &delta_bytes, &at) != 0) {
        return -1;
    }

    if (!cc->reference_valid) {
        cc->reference_valid = 1;
        cc->arrival_clock = 0;
    } else {
        int32_t diff = (int32_t)((reference - cc->last_reference) & 0xFFFFFF);
        if (diff & 0x800000) {
            diff -= 0x1000000;
        }
        cc->arrival_clock += (int64_t)diff * 64000;
    }
    cc->last_reference = reference;

    int64_t arrival = cc->arrival_clock;
    uint32_t received = 0, lost = 0;
    uint64_t acked_bytes = 0;
    int timed = 0;
    int64_t delay_sample = 0;
    int newest_valid = 0;
    uint64_t newest = 0;
    for (unsigned i = 0; i < count; i++) {
        uint8_t symbol = symbols[i];
        if (symbol == 1) {
            arrival += (int64_t)packet[at] * 250;
            at += 1;
        } else if (symbol == 2) {
            arrival += (int64_t)(int16_t)rtc_read_be16(packet + at) * 250;
            at += 2;
        }
        uint16_t number = (uint16_t)(base + i);
        RtcCcSentPacket* entry = &cc->sent[number % RTC_CC_SENT_ENTRIES];
        if (!entry->in_use) {
            continue;
        }
        if (entry->number == number) {
            if ((symbol == 1 || symbol == 2) && entry->state != 2) {
                entry->state = 2;
                mark_seen(cc, number);
                delay_sample = arrival - (int64_t)entry->send_time;
                timed = 1;
                if (!newest_valid || entry->send_time > newest) {
                    newest = entry->send_time;
                    newest_valid = 1;
                }
                groups_feed(cc, entry->send_time, arrival);
                acked_bytes += entry->size;
                received++;
            } else if (symbol == 3 && entry->state != 2) {
                entry->state = 2;
                mark_seen(cc, number);
                acked_bytes += entry->size;
                received++;
            } else if (symbol == 0 && entry->state == 0) {
                entry->state = 1;
                mark_seen(cc, number);
                lost++;
            }
        } else if ((int16_t)(uint16_t)(entry->number - number) > 0 && cc->highest_valid) {
            /* the entry was reused: count the old number once, without timing */
            uint16_t behind = (uint16_t)((uint16_t)cc->highest_number - number);
            if ((int16_t)behind >= 0 && behind < RTC_CC_SEEN_BITS && !is_seen(cc, number)) {
                mark_seen(cc, number);
                if (symbol == 0) {
                    lost++;
                } else {
                    received++;
                }
            }
        }
    }
    if (timed) {
        queueing_delay_feed(cc, now_us, delay_sample);
    }
    if (newest_valid) {
        cc->newest_acked_send = newest;
        cc->newest_acked_send_valid = 1;
    }
    if (acked_bytes > 0) {
        ring_append(&cc->acked, now_us, acked_bytes);
        window_rate(&cc->acked, now_us, ACKED_WINDOW, 1, &cc->acked_rate);
        window_rate(&cc->acked, now_us, SHORT_ACKED_WINDOW, 0, &cc->short_acked_rate);
    }
    delay_controller(cc, now_us);
    loss_update(cc, now_us, received, lost);

    cc->target = clampc(cc, final_target(cc, now_us));

    uint32_t last = cc->last_reported;
    uint32_t diff = cc->target > last ? cc->target - last : last - cc->target;
    if (last == 0 || diff >= last / 20 || (diff > 0 && now_us - cc->last_report_time >= 200000)) {
        cc->last_reported = cc->target;
        cc->last_report_time = now_us;
        if (target) {
            *target = cc->target;
        }
        return 1;
    }
    return 0;
}

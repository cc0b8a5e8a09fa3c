/*
 * Turns the controller's state into a send rate, a burst size and a wait. rtc_pacing_params and
 * rtc_pacing_link_calm both take their mode from pacing_mode and only read the controller.
 * rtc_pacing_wait_us needs no controller and works from the budget and rate its caller passes in.
 */
#include "rtc/cc/rtc_pacing.h"

static double max2(double a, double b) {
    return a > b ? a : b;
}

static double min2(double a, double b) {
    return a < b ? a : b;
}

static int pacing_mode(const CongestionController* cc) {
    if (cc->detector_state == RTC_CC_DETECTOR_OVERUSING || cc->rate_state == RTC_CC_RATE_DECREASE) {
        return RTC_PACING_BACKING_OFF;
    }
    return cc->recovering ? RTC_PACING_RECOVERING : RTC_PACING_NORMAL;
}

RtcPacingParams rtc_pacing_params(const CongestionController* cc, double rtt_ms) {
    RtcPacingParams p;
    double t = cc->target ? (double)cc->target : 4000000.0;
    p.mode = pacing_mode(cc);
    switch (p.mode) {
        case RTC_PACING_BACKING_OFF:
            p.rate = max2(1000000, 1.25 * t);
            /* At a target of 4000000 the rate is 5000000 and the burst 24576 bytes: 30000 is cut
               to that cap, and 9375 is lower. */
            p.burst = max2(max2(8192, min2(24576, 0.06 * t / 8)), 0.015 * p.rate / 8);
            break;
        case RTC_PACING_RECOVERING:
            p.rate = max2(1500000, 1.75 * t);
            p.burst = max2(max2(12288, min2(65536, 0.06 * t / 8)), 0.04 * p.rate / 8);
            break;
        default:
            p.rate = max2(2500000, 2.5 * t);
            if (rtt_ms < 15) {
                p.burst = max2(262144, 0.04 * p.rate / 8);
            } else {
                p.burst = min2(32768, max2(24576, 0.04 * p.rate / 8));
            }
            break;
    }
    return p;
}

int rtc_pacing_link_calm(const CongestionController* cc, double rtt_ms, uint64_t now_us) {
    if (pacing_mode(cc) == RTC_PACING_BACKING_OFF || rtt_ms >= 15 || cc->queueing_delay_ms >= 15 ||
        cc->loss_fraction >= 0.02) {
        return 0;
    }
    /* While recovering, more than 1.5 s must have passed since the last decrease; comparing the
       times first keeps the unsigned subtraction from wrapping. */
    return !cc->recovering || (cc->last_decrease_valid && now_us > cc->last_decrease &&
                               now_us - cc->last_decrease > 1500000);
}

uint64_t rtc_pacing_wait_us(double budget, double rate) {
    if (rate <= 0) {
        return 1000;
    }
    double per_us = rate / 8 / 1000000;
    /* At 8000000 bit/s, one byte per microsecond, a budget of -3000 gives 3001. */
    double wait = budget < 0 ? -budget / per_us : 0;
    uint64_t us = (uint64_t)wait + 1;
    if (us < 50) {
        us = 50;
    }
    if (us > 15000) {
        us = 15000;
    }
    return us;
}

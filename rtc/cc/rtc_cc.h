/* Send-side congestion control over transport-wide feedback: a delay-based
 * estimator (packet groups, delay trendline, over-use detector and rate
 * controller) with a loss-based cap, a queueing-delay guard, acknowledged and
 * sent rates, and a start-up boost from a low round-trip time.
 *
 * Times are microseconds unless named _ms; rates are bit/s. Everything is
 * driven by the caller's explicit now_us, so the controller has no clock. */
#ifndef RTC_CC_RTC_CC_H
#define RTC_CC_RTC_CC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_CC_SENT_ENTRIES 4096
#define RTC_CC_SEEN_BITS 16384
#define RTC_CC_RATE_RING 64
#define RTC_CC_TREND_POINTS 20

enum { RTC_CC_DETECTOR_NORMAL = 0, RTC_CC_DETECTOR_UNDERUSING = 1, RTC_CC_DETECTOR_OVERUSING = 2 };
enum { RTC_CC_RATE_INCREASE = 0, RTC_CC_RATE_HOLD = 1, RTC_CC_RATE_DECREASE = 2 };

typedef struct RtcCcSentPacket {
    uint16_t number;
    uint16_t size;
    uint8_t in_use;
    uint8_t retransmission;
    uint8_t state; /* 0 unknown, 1 reported lost, 2 received */
    uint64_t send_time;
} RtcCcSentPacket;

typedef struct RtcCcPacketGroup {
    int valid;
    uint64_t first_send;
    uint64_t last_send;
    int64_t first_arrival; /* on the feedback's arrival clock */
    int64_t last_arrival;
} RtcCcPacketGroup;

typedef struct RtcCcRateRing {
    uint64_t time[RTC_CC_RATE_RING];
    uint64_t bytes[RTC_CC_RATE_RING];
    int index; /* next write position */
    int count;
} RtcCcRateRing;

typedef struct CongestionController {
    /* limits and output */
    uint32_t min;
    uint32_t max;
    uint32_t estimate;
    uint32_t loss_cap;
    uint32_t target;
    uint32_t last_reported;
    uint64_t last_report_time;

    /* sent packets */
    RtcCcSentPacket sent[RTC_CC_SENT_ENTRIES];
    uint8_t seen[RTC_CC_SEEN_BITS / 8];
    int16_t highest_number;
    int highest_valid;

    /* feedback clock */
    int reference_valid;
    uint32_t last_reference;
    int64_t arrival_clock;

    /* packet groups */
    RtcCcPacketGroup previous_group;
    RtcCcPacketGroup current_group;

    /* trendline */
    double accumulated_delay;
    double smoothed_delay;
    double first_arrival_ms;
    int first_arrival_valid;
    double last_arrival_ms;
    double previous_trend;
    double threshold;
    double time_overusing;
    int overuse_counter;
    int delta_count;
    double point_x[RTC_CC_TREND_POINTS];
    double point_y[RTC_CC_TREND_POINTS];
    int point_index;
    int point_count;

    /* detector and controller */
    int detector_state;
    int rate_state;
    uint64_t last_update;
    int last_update_valid;
    uint64_t last_overuse_signal;
    int last_overuse_signal_valid;
    uint64_t last_decrease;
    int last_decrease_valid;
    uint64_t newest_acked_send;
    int newest_acked_send_valid;
    int recovering;
    int app_limited;
    uint64_t app_limited_exit;
    int app_limited_exit_valid;
    uint64_t fast_rampup_deadline; /* 0 = none */

    /* acknowledged bytes */
    RtcCcRateRing acked;
    double acked_rate;
    double short_acked_rate;

    /* queueing delay */
    int delay_valid;
    int64_t min_current;
    int64_t min_previous;
    uint64_t window_start;
    int64_t reference_delay;
    uint64_t delay_moved;
    uint64_t high_delay_start; /* 0 = none */
    double queueing_delay_ms;

    /* sent bytes */
    RtcCcRateRing sent_bytes;
    uint64_t sent_last_time;
    double send_rate;

    /* loss */
    uint32_t loss_received;
    uint32_t loss_lost;
    uint64_t loss_window_start;
    int loss_window_valid;
    uint64_t last_loss_decrease;
    int last_loss_decrease_valid;
    double loss_fraction;
} CongestionController;

void rtc_cc_init(CongestionController* cc, uint32_t min, uint32_t max);
void rtc_cc_set_limits(CongestionController* cc, uint32_t min, uint32_t max);
/* 1 when the start-up boost raised the target (written to *target). */
int rtc_cc_on_rtt(CongestionController* cc, double rtt_ms, uint32_t* target);
void rtc_cc_on_packet_sent(CongestionController* cc, uint16_t number, uint64_t now_us, size_t size,
                           int retransmission);
/* -1 invalid (nothing changed), 0 processed, 1 a new target to report. */
int rtc_cc_on_feedback(CongestionController* cc, const uint8_t* packet, size_t length,
                       uint64_t now_us, uint32_t* target);

#ifdef __cplusplus
}
#endif

#endif

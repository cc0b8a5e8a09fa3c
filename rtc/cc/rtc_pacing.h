/* How fast and in what bursts the pacer may send, from the controller's
 * state and the round-trip time. */
#ifndef RTC_CC_RTC_PACING_H
#define RTC_CC_RTC_PACING_H

#include "rtc/cc/rtc_cc.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { RTC_PACING_NORMAL = 0, RTC_PACING_RECOVERING = 1, RTC_PACING_BACKING_OFF = 2 };

typedef struct RtcPacingParams {
    int mode;
    double rate;  /* bit/s */
    double burst; /* bytes the budget may hold */
} RtcPacingParams;

/* rtt_ms of 0 or less counts as unknown (treated as a short path). */
RtcPacingParams rtc_pacing_params(const CongestionController* cc, double rtt_ms);
/* The link is calm enough to let a frame in progress finish over budget. */
int rtc_pacing_link_calm(const CongestionController* cc, double rtt_ms, uint64_t now_us);
/* Microseconds to wait until a negative budget is paid back at rate. */
uint64_t rtc_pacing_wait_us(double budget, double rate);

#ifdef __cplusplus
}
#endif

#endif

/* RTCP: sender reports out, the browser's compound feedback in. */
#ifndef RTC_RTCP_RTC_RTCP_H
#define RTC_RTCP_RTC_RTCP_H

#include <stddef.h>
#include <stdint.h>

#include "rtc/rtp/rtc_rtp_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_RTCP_SR_SIZE 28
#define RTC_RTCP_MAX_NACKS 256

typedef struct RtcpFirState {
    int seen;
    uint8_t last_sequence;
} RtcpFirState;

typedef struct RtcpSummary {
    int32_t receiver_report;
    int32_t pli;
    int32_t fir;
    int32_t nack;
    int32_t transport_cc;
    double rtt_ms; /* 0 = none */
    uint16_t nack_list[RTC_RTCP_MAX_NACKS];
    size_t nack_count;
    const uint8_t* feedback; /* the last transport-wide feedback packet found */
    size_t feedback_length;
} RtcpSummary;

/* Writes a 28-byte sender report for the stream into out; returns 28. The
 * counts are those of packets handed to the network. */
int rtc_rtcp_write_sr(const RtpStream* stream, uint32_t clock_rate, uint64_t wall_clock_us,
                      uint64_t now_us, uint8_t* out);

/* Parses a compound packet; fir_state carries FIR sequence numbers across
 * compounds. summary is zero-filled first; its feedback pointer points into
 * data. */
void rtc_rtcp_parse(const uint8_t* data, size_t length, uint32_t video_ssrc, uint64_t wall_clock_us,
                    RtcpFirState* fir_state, RtcpSummary* summary);

#ifdef __cplusplus
}
#endif

#endif

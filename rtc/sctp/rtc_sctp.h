/* SCTP association for WebRTC data channels, carried one packet per DTLS
 * record with no IP layer underneath: association set-up with a stateless
 * signed cookie, shutdown and abort, ordered and unordered delivery,
 * partial reliability (FORWARD-TSN) and the data-channel establishment
 * protocol.
 *
 * Pure over buffers: packets come in through rtc_sctp_input, go out
 * through the configured send callback, and every time is the caller's
 * monotonic microseconds (now_us). Everything except rtc_sctp_send,
 * rtc_sctp_is_established and rtc_sctp_channel_is_open belongs to one
 * thread (the peer's I/O thread). */
#ifndef RTC_SCTP_RTC_SCTP_H
#define RTC_SCTP_RTC_SCTP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest message rtc_sctp_send takes and reassembly keeps. */
#define RTC_SCTP_MAX_MESSAGE 0x40000
/* Largest packet the association sends. */
#define RTC_SCTP_MAX_PACKET 1400
/* Streams announced each way; stream ids at or above are refused. */
#define RTC_SCTP_STREAMS 64

/* Payload protocol identifiers of data channels. */
#define RTC_SCTP_PPID_DCEP 50
#define RTC_SCTP_PPID_TEXT 51
#define RTC_SCTP_PPID_BINARY 53
#define RTC_SCTP_PPID_TEXT_EMPTY 56
#define RTC_SCTP_PPID_BINARY_EMPTY 57

/* Results of rtc_sctp_input. */
#define RTC_SCTP_ERR_ARGS (-1)
#define RTC_SCTP_ERR_CHECKSUM (-2)
#define RTC_SCTP_ERR_CHUNK_LENGTH (-3)
#define RTC_SCTP_ERR_REFUSED (-4)

/* Results of rtc_sctp_send, besides RTC_SCTP_ERR_ARGS. */
#define RTC_SCTP_ERR_NO_CHANNEL (-5)
#define RTC_SCTP_ERR_QUEUE_FULL (-6)

typedef struct RtcSctp RtcSctp;

/* Hands one packet to the lower layer: positive when it was taken. */
typedef int (*RtcSctpSendFn)(void* user, const uint8_t* packet, size_t length);
/* A data channel was opened by the remote side; label is never null. */
typedef void (*RtcSctpChannelFn)(void* user, uint16_t stream, const char* label);
/* One complete message; empty messages arrive as length 0. */
typedef void (*RtcSctpMessageFn)(void* user, uint16_t stream, uint32_t ppid, const uint8_t* data,
                                 size_t length);

typedef struct RtcSctpConfig {
    uint16_t local_port;  /* 0 means 5000 */
    uint16_t remote_port; /* 0 means 5000 */
    int initiator;        /* this side sends INIT */
    void* user;
    RtcSctpSendFn send_packet; /* required */
    RtcSctpChannelFn on_channel_open;
    RtcSctpMessageFn on_message;
} RtcSctpConfig;

/* A new association (copying the configuration), or null when the
 * configuration or its send callback is missing, or memory or random bytes
 * are lacking. */
RtcSctp* rtc_sctp_create(const RtcSctpConfig* config);
/* Wipes the cookie secret and frees everything; null is ignored. */
void rtc_sctp_destroy(RtcSctp* sctp);

/* Starts set-up (INIT) when this side is the initiator and still closed. */
void rtc_sctp_connect(RtcSctp* sctp, uint64_t now_us);

/* One received packet: 0 handled, RTC_SCTP_ERR_ARGS (also shorter than 16
 * bytes), RTC_SCTP_ERR_CHECKSUM, RTC_SCTP_ERR_CHUNK_LENGTH or
 * RTC_SCTP_ERR_REFUSED. A refused chunk stops the walk; the chunks before
 * it have taken effect. */
int rtc_sctp_input(RtcSctp* sctp, const uint8_t* packet, size_t length, uint64_t now_us);

/* Runs the retransmission and delayed-acknowledgement timers, then sends
 * what the windows allow. Call it on every loop iteration. */
void rtc_sctp_on_timer(RtcSctp* sctp, uint64_t now_us);

/* Queues one text message (any thread) on the bound channel: 0,
 * RTC_SCTP_ERR_ARGS (also above RTC_SCTP_MAX_MESSAGE),
 * RTC_SCTP_ERR_NO_CHANNEL or RTC_SCTP_ERR_QUEUE_FULL. */
int rtc_sctp_send(RtcSctp* sctp, const void* data, size_t length);

/* Flags readable from any thread; 0 for null. */
int rtc_sctp_is_established(const RtcSctp* sctp);
int rtc_sctp_channel_is_open(const RtcSctp* sctp);

/* The SCTP checksum (CRC-32C) of a whole packet, computed with the checksum
 * field taken as zero. */
uint32_t rtc_crc32c(const uint8_t* packet, size_t length);

#ifdef __cplusplus
}
#endif

#endif

/* One outgoing RTP stream (video or audio) and its RTP header writer. */
#ifndef RTC_RTP_RTC_RTP_STREAM_H
#define RTC_RTP_RTC_RTP_STREAM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room for payload and extension block used when init is given 256 or less. */
#define RTC_RTP_DEFAULT_MAX_PAYLOAD 1180
#define RTC_RTP_HEADER_SIZE 12

/* Which header-extension element rtc_rtp_stream_set_ext_id sets. */
#define RTC_RTP_EXT_PLAYOUT_DELAY 0
#define RTC_RTP_EXT_TRANSPORT_CC 1

typedef struct RtpStream {
    uint32_t ssrc;
    uint16_t sequence; /* next sequence number */
    uint8_t payload_type;
    uint8_t playout_delay_id; /* 1..14, 0 = none */
    uint8_t transport_cc_id;  /* 1..14, 0 = none */
    uint16_t max_payload;     /* room for payload and extension block */
    uint32_t packets;         /* packets produced */
    uint32_t octets;          /* payload octets produced */
    uint32_t last_timestamp;
    uint64_t last_send_us;
    /* What actually left the host; the sender report counts these, so a
     * packet produced but dropped before sending is not reported as sent. */
    uint32_t sent_packets;
    uint32_t sent_octets;
} RtpStream;

/* Zero-fills the stream; the sequence starts at 1. */
void rtc_rtp_stream_init(RtpStream* stream, uint32_t ssrc, uint8_t payload_type,
                         uint16_t max_payload);
/* which: RTC_RTP_EXT_PLAYOUT_DELAY or RTC_RTP_EXT_TRANSPORT_CC; ids outside
 * 1..14 store 0. */
void rtc_rtp_stream_set_ext_id(RtpStream* stream, int which, int id);

/* 12, 20 or 24. */
size_t rtc_rtp_header_length(const RtpStream* stream);
/* Offset of the transport-wide sequence number: 17, 21 or 0 without it. */
uint8_t rtc_rtp_twcc_offset(const RtpStream* stream);
/* Payload room left after the extension block. */
size_t rtc_rtp_max_payload(const RtpStream* stream);

/* Writes the header (with the extension block when any id is set) into out,
 * which must hold rtc_rtp_header_length bytes; returns that length. */
size_t rtc_rtp_write_header(const RtpStream* stream, uint8_t* out, int marker, uint16_t sequence,
                            uint32_t timestamp);

/* Counts one packet as handed to the network (payload bytes, without the RTP
 * header and extension block). */
void rtc_rtp_stream_count_sent(RtpStream* stream, size_t payload_length);

#ifdef __cplusplus
}
#endif

#endif

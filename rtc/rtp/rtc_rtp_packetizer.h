/* H.264 (packetization mode 1) and H.265 packetizers, NAL unit iteration and
 * RTX retransmission packets. */
#ifndef RTC_RTP_RTC_RTP_PACKETIZER_H
#define RTC_RTP_RTC_RTP_PACKETIZER_H

#include <stddef.h>
#include <stdint.h>

#include "rtc/rtp/rtc_rtp_stream.h"
#include "rtc/rtp/rtc_send_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Iterates the NAL units of an access unit. *offset starts at 0; each call
 * yields the next unit in *nal / *nal_size and returns 1, or 0 when none is
 * left. length_prefixed: 4-byte big-endian lengths, else Annex-B. */
int rtc_nal_next(const uint8_t* data, size_t size, int length_prefixed, size_t* offset,
                 const uint8_t** nal, size_t* nal_size);

/* Packets queued, 0 when the data holds no NAL unit, -1 on failure (what was
 * queued before the failure stays queued; ctx->overflow tells why). */
int rtc_rtp_packetize_h264(RtpStream* stream, const uint8_t* data, size_t size, int length_prefixed,
                           uint32_t timestamp, int key_frame, const uint8_t* sps, size_t sps_length,
                           const uint8_t* pps, size_t pps_length, RtpPacketizeContext* ctx);
int rtc_rtp_packetize_h265(RtpStream* stream, const uint8_t* data, size_t size, int length_prefixed,
                           uint32_t timestamp, int key_frame, const uint8_t* vps, size_t vps_length,
                           const uint8_t* sps, size_t sps_length, const uint8_t* pps,
                           size_t pps_length, RtpPacketizeContext* ctx);

/* Builds an RTX packet from a stored plain packet; length or -1. The new
 * transport-wide number is written when twcc_offset is at least 16 and its
 * two bytes lie inside the header. */
int rtc_rtx_build(const uint8_t* stored, size_t header_length, size_t payload_length,
                  uint8_t rtx_payload_type, uint32_t rtx_ssrc, uint16_t rtx_sequence,
                  uint8_t twcc_offset, uint16_t twcc_number, uint8_t* out);

#ifdef __cplusplus
}
#endif

#endif

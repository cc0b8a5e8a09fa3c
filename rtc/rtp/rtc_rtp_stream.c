/*
 * Sets up an RTP stream and writes its packet headers, with an optional extension block of one or
 * two elements. Header length, payload room, transport-wide offset and the writer all work from
 * the same two extension ids, so these must not change while a packet is being built.
 */
#include "rtc/rtp/rtc_rtp_stream.h"

#include <string.h>

#include "rtc/platform/rtc_bytes.h"

void rtc_rtp_stream_init(RtpStream* stream, uint32_t ssrc, uint8_t payload_type,
                         uint16_t max_payload) {
    if (!stream) {
        return;
    }
    memset(stream, 0, sizeof(*stream));
    stream->ssrc = ssrc;
    stream->sequence = 1;
    stream->payload_type = payload_type;
    stream->max_payload = max_payload <= 256 ? RTC_RTP_DEFAULT_MAX_PAYLOAD : max_payload;
}

void rtc_rtp_stream_set_ext_id(RtpStream* stream, int which, int id) {
    if (!stream) {
        return;
    }
    /* The one-byte extension form has ids 1 to 14; 0 here switches the element off. */
    uint8_t value = (id >= 1 && id <= 14) ? (uint8_t)id : 0;
    if (which == RTC_RTP_EXT_PLAYOUT_DELAY) {
        stream->playout_delay_id = value;
    } else if (which == RTC_RTP_EXT_TRANSPORT_CC) {
        stream->transport_cc_id = value;
    }
}

static size_t extension_block_length(const RtpStream* stream) {
    int elements = (stream->playout_delay_id ? 1 : 0) + (stream->transport_cc_id ? 1 : 0);
    /* Four bytes of block header and four per element, so 0, 8 or 12. The transport-wide element
       uses three and is padded to four. */
    return elements == 0 ? 0 : 4 + 4 * (size_t)elements;
}

size_t rtc_rtp_header_length(const RtpStream* stream) {
    return RTC_RTP_HEADER_SIZE + extension_block_length(stream);
}

uint8_t rtc_rtp_twcc_offset(const RtpStream* stream) {
    if (!stream->transport_cc_id) {
        return 0;
    }
    /* 12 header bytes, 4 of block header and the element's id byte make 17; a playout-delay
       element in front adds 4. This must follow the order used in rtc_rtp_write_header. */
    return stream->playout_delay_id ? 21 : 17;
}

size_t rtc_rtp_max_payload(const RtpStream* stream) {
    size_t block = extension_block_length(stream);
    if (block + 16 < stream->max_payload) {
        /* With both elements the default 1180 leaves 1168. */
        return stream->max_payload - block;
    }
    return stream->max_payload;
}

size_t rtc_rtp_write_header(const RtpStream* stream, uint8_t* out, int marker, uint16_t sequence,
                            uint32_t timestamp) {
    size_t block = extension_block_length(stream);
    /* 0x90 is version 2 with the extension bit set. */
    out[0] = block ? 0x90 : 0x80;
    out[1] = (uint8_t)((marker ? 0x80 : 0) | (stream->payload_type & 0x7F));
    rtc_write_be16(out + 2, sequence);
    rtc_write_be32(out + 4, timestamp);
    rtc_write_be32(out + 8, stream->ssrc);
    if (!block) {
        return RTC_RTP_HEADER_SIZE;
    }
    uint8_t* ext = out + RTC_RTP_HEADER_SIZE;
    /* Zeroing supplies the zero delays, the empty transport-wide number and the padding byte. */
    memset(ext, 0, block);
    ext[0] = 0xBE;
    ext[1] = 0xDE;
    /* Counted in words without the block header: 12 bytes give 2. */
    rtc_write_be16(ext + 2, (uint16_t)((block - 4) / 4));
    /* An element's first byte holds the id above and the data length minus one below, so 2 means
       three bytes and 1 means two. */
    uint8_t* element = ext + 4;
    if (stream->playout_delay_id) {
        /* minimum and maximum playout delay 0: render at once */
        element[0] = (uint8_t)((stream->playout_delay_id << 4) | 2);
        element += 4;
    }
    if (stream->transport_cc_id) {
        /* the pacer writes the transport-wide number when it sends */
        element[0] = (uint8_t)((stream->transport_cc_id << 4) | 1);
    }
    return RTC_RTP_HEADER_SIZE + block;
}

void rtc_rtp_stream_count_sent(RtpStream* stream, size_t payload_length) {
    if (!stream) {
        return;
    }
    stream->sent_packets++;
    stream->sent_octets += (uint32_t)payload_length;
}

/*
 * Turns an encoded access unit into RTP packets in the send queue and builds RTX packets from
 * stored ones. rtc_nal_next finds the units, send_access_unit sends each one whole or through a
 * codec's fragmenter, and emit writes header and payload into a reserved slot and commits it. For
 * a key frame the parameter sets go out first, in one aggregate if they fit. The stream's sequence
 * and counters move only after a commit, so packets of one stream must be produced one after
 * another.
 */
#include "rtc/rtp/rtc_rtp_packetizer.h"

#include <string.h>

#include "rtc/platform/rtc_bytes.h"

/* ---- NAL units ---- */

/* Offset of the next 00 00 01 at or after from (the position of its first
 * zero), or size. memchr finds the 01 bytes, which keeps a long slice from
 * being walked byte by byte. */
static size_t find_start_code(const uint8_t* data, size_t size, size_t from) {
    /* The 01 byte lies at least two bytes after from, so the two look-backs below stay inside the
       data. For 00 00 00 01 searched from 0, the 01 is at 3 and the result is 1. */
    size_t at = from + 2;
    while (at < size) {
        const uint8_t* one = memchr(data + at, 1, size - at);
        if (!one) {
            return size;
        }
        at = (size_t)(one - data);
        if (data[at - 1] == 0 && data[at - 2] == 0) {
            return at - 2;
        }
        at++;
    }
    return size;
}

/* The yielded pointer refers into data; nothing is copied. In Annex-B form the offset is left at
   the end of the unit, where the search for the next start code resumes. In 00 00 00 01 65 AA 00
   00 01 41 the first call yields the two bytes at 4 and leaves the offset at 6; the second yields
   the byte at 9. */
int rtc_nal_next(const uint8_t* data, size_t size, int length_prefixed, size_t* offset,
                 const uint8_t** nal, size_t* nal_size) {
    if (!data || !offset || *offset >= size) {
        return 0;
    }
    if (length_prefixed) {
        size_t at = *offset;
        if (size - at < 4) {
            *offset = size;
            return 0;
        }
        uint32_t n = rtc_read_be32(data + at);
        /* A zero length or one that runs past the data ends the iteration; units already yielded
           stand. Subtracting from size, where at least 4 bytes are known to remain, avoids the
           overflow that adding n to at could cause. */
        if (n == 0 || n > size - at - 4) {
            *offset = size;
            return 0;
        }
        *nal = data + at + 4;
        *nal_size = n;
        *offset = at + 4 + n;
        return 1;
    }
    for (;;) {
        size_t sc = find_start_code(data, size, *offset);
        if (sc >= size) {
            *offset = size;
            return 0;
        }
        size_t begin = sc + 3;
        size_t end = find_start_code(data, size, begin);
        /* a zero before the next 00 00 01 belongs to its 4-byte form */
        if (end < size && end > begin && data[end - 1] == 0) {
            end--;
        }
        *offset = end;
        /* Two start codes in a row enclose no unit. The loop then goes on from the new offset,
           which lies beyond the start code just read, so it makes progress. */
        if (end > begin) {
            *nal = data + begin;
            *nal_size = end - begin;
            return 1;
        }
    }
}

/* ---- packets ---- */

static int emit(RtpStream* stream, RtpPacketizeContext* ctx, int marker, uint32_t timestamp,
                const uint8_t* head, size_t head_length, const uint8_t* body, size_t body_length) {
    /* Produces one packet: reserve a slot, write the header, then head (fragment header bytes, may
       be absent) and body, then commit. Returns 1 so that callers can add up results, or -1. */
    uint8_t* out = rtc_queue_sink_reserve(ctx);
    if (!out) {
        return -1;
    }
    size_t header = rtc_rtp_header_length(stream);
    size_t payload = head_length + body_length;
    /* A packet larger than a queue slot is abandoned before anything is written: the slot is let
       go, the context is marked and the queue is told of one overflow. */
    if (header + payload > RTC_SEND_QUEUE_PACKET_ROOM) {
        ctx->overflow = 1;
        ctx->slot = NULL;
        rtc_send_queue_count_overflow(ctx->queue, 1);
        return -1;
    }
    rtc_rtp_write_header(stream, out, marker, stream->sequence, timestamp);
    /* The length tests keep a null head away from memcpy, which does not allow null even for zero
       bytes. */
    if (head_length) {
        memcpy(out + header, head, head_length);
    }
    if (body_length) {
        memcpy(out + header + head_length, body, body_length);
    }
    if (rtc_queue_sink_commit(ctx, header + payload) != 0) {
        return -1;
    }
    /* Advancing only after the commit means a failed packet leaves no gap in the sequence numbers.
       The number wraps from 65535 to 0. The octet count includes fragment header bytes but not the
       RTP header. */
    stream->sequence++;
    stream->packets++;
    stream->octets += (uint32_t)payload;
    stream->last_timestamp = timestamp;
    return 1;
}

/* Cuts body into pieces of at most piece bytes, each behind the given
 * header bytes with the start/end flags ORed into fu_header's last byte. */
static int send_fragments(RtpStream* stream, RtpPacketizeContext* ctx, int last_nal,
                          uint32_t timestamp, uint8_t* fu, size_t fu_length, const uint8_t* body,
                          size_t body_length, size_t piece) {
    int sent = 0;
    /* Saved because the last header byte is rewritten for each piece; without it the flags of one
       piece would leak into the next. piece must not be 0, which the callers ensure by their room
       checks. */
    uint8_t type_bits = fu[fu_length - 1];
    for (size_t at = 0; at < body_length; at += piece) {
        size_t n = body_length - at < piece ? body_length - at : piece;
        int first = at == 0;
        int last = at + n == body_length;
        /* 0x80 marks the first piece and 0x40 the last. A body of 2500 bytes in pieces of 1178
           gives 1178, 1178 and 144 bytes with flags 0x80, 0 and 0x40. */
        fu[fu_length - 1] = (uint8_t)(type_bits | (first ? 0x80 : 0) | (last ? 0x40 : 0));
        /* The RTP marker belongs only on the last piece of the access unit's last NAL unit. On
           failure the pieces already committed stay queued. */
        if (emit(stream, ctx, last && last_nal, timestamp, fu, fu_length, body + at, n) < 0) {
            return -1;
        }
        sent++;
    }
    return sent;
}

static int rtc_rtp_send_nal(RtpStream* stream, RtpPacketizeContext* ctx, int marker,
                            uint32_t timestamp, const uint8_t* nal, size_t size) {
    return emit(stream, ctx, marker, timestamp, NULL, 0, nal, size);
}

static int rtc_rtp_send_fu_a(RtpStream* stream, RtpPacketizeContext* ctx, int last_nal,
                             uint32_t timestamp, const uint8_t* nal, size_t size, size_t room) {
    /* With no room beyond the two header bytes, or nothing after the NAL header, there is nothing
       to cut, so the unit goes out whole. */
    if (room <= 2 || size < 2) {
        return rtc_rtp_send_nal(stream, ctx, last_nal, timestamp, nal, size);
    }
    /* The indicator keeps the top three bits of the NAL header and takes type 28 (FU-A); the
       second byte carries the original type. A header of 0x65 becomes 0x7C 0x05. The NAL header
       itself is not sent, since the receiver rebuilds it from these two. */
    uint8_t fu[2] = {(uint8_t)((nal[0] & 0xE0) | 28), (uint8_t)(nal[0] & 0x1F)};
    return send_fragments(stream, ctx, last_nal, timestamp, fu, 2, nal + 1, size - 1, room - 2);
}

static int rtc_rtp_send_stap_a(RtpStream* stream, RtpPacketizeContext* ctx, uint32_t timestamp,
                               const uint8_t* sps, size_t sps_length, const uint8_t* pps,
                               size_t pps_length) {
    uint8_t payload[RTC_SEND_QUEUE_PACKET_ROOM];
    /* One aggregate header byte and a two-byte length before each set. The size check protects the
       stack buffer from the copies below. */
    size_t total = 5 + sps_length + pps_length;
    if (total > sizeof(payload)) {
        return -1;
    }
    uint8_t nri_a = sps[0] & 0x60;
    uint8_t nri_b = pps[0] & 0x60;
    /* Type 24 (STAP-A) with the higher importance bits of the two sets; 0x67 and 0x68 give 0x78. */
    payload[0] = (uint8_t)((nri_a > nri_b ? nri_a : nri_b) | 24);
    rtc_write_be16(payload + 1, sps_length);
    memcpy(payload + 3, sps, sps_length);
    rtc_write_be16(payload + 3 + sps_length, pps_length);
    memcpy(payload + 5 + sps_length, pps, pps_length);
    /* Marker 0, because the frame's own units follow under the same timestamp. */
    return emit(stream, ctx, 0, timestamp, NULL, 0, payload, total);
}

/* Runs the NAL units of an access unit through single or fragmented
 * packets; returns packets sent or -1. */
typedef int (*FragmentFn)(RtpStream*, RtpPacketizeContext*, int, uint32_t, const uint8_t*, size_t,
                          size_t);

/* Reads one unit ahead, since the marker can be set only when it is known that no unit follows.
   sent comes in holding the packets already queued for parameter sets, so the result covers the
   whole frame. */
static int send_access_unit(RtpStream* stream, RtpPacketizeContext* ctx, const uint8_t* data,
                            size_t size, int length_prefixed, uint32_t timestamp,
                            FragmentFn fragment, int sent) {
    size_t room = rtc_rtp_max_payload(stream);
    size_t offset = 0;
    const uint8_t* nal = NULL;
    size_t nal_size = 0;
    int have = rtc_nal_next(data, size, length_prefixed, &offset, &nal, &nal_size);
    while (have) {
        const uint8_t* next = NULL;
        size_t next_size = 0;
        int more = rtc_nal_next(data, size, length_prefixed, &offset, &next, &next_size);
        /* A unit of exactly room bytes still fits in a single packet. */
        int r = nal_size > room ? fragment(stream, ctx, !more, timestamp, nal, nal_size, room)
                                : rtc_rtp_send_nal(stream, ctx, !more, timestamp, nal, nal_size);
        if (r < 0) {
            return -1;
        }
        sent += r;
        have = more;
        nal = next;
        nal_size = next_size;
    }
    return sent;
}

/* Fetches the first unit only to learn whether there is one. Both packetizers ask this before
   queueing parameter sets, so data without a unit queues nothing. */
static int has_nal(const uint8_t* data, size_t size, int length_prefixed) {
    size_t offset = 0;
    const uint8_t* nal;
    size_t nal_size;
    return rtc_nal_next(data, size, length_prefixed, &offset, &nal, &nal_size);
}

int rtc_rtp_packetize_h264(RtpStream* stream, const uint8_t* data, size_t size, int length_prefixed,
                           uint32_t timestamp, int key_frame, const uint8_t* sps, size_t sps_length,
                           const uint8_t* pps, size_t pps_length, RtpPacketizeContext* ctx) {
    if (!stream || !ctx || !data) {
        return -1;
    }
    if (!has_nal(data, size, length_prefixed)) {
        return 0;
    }
    int sent = 0;
    if (key_frame && sps && pps && sps_length && pps_length) {
        size_t room = rtc_rtp_max_payload(stream);
        /* The 5 is the aggregate's overhead computed in rtc_rtp_send_stap_a; the two must agree. */
        if (sps_length + pps_length + 5 <= room) {
            if (rtc_rtp_send_stap_a(stream, ctx, timestamp, sps, sps_length, pps, pps_length) < 0) {
                return -1;
            }
            sent = 1;
        } else {
            const uint8_t* sets[2] = {sps, pps};
            size_t lengths[2] = {sps_length, pps_length};
            /* Sets too large to share a packet go out separately, SPS first, each fragmented if it
               exceeds room by itself. */
            for (int i = 0; i < 2; i++) {
                int r =
                    lengths[i] > room
                        ? rtc_rtp_send_fu_a(stream, ctx, 0, timestamp, sets[i], lengths[i], room)
                        : rtc_rtp_send_nal(stream, ctx, 0, timestamp, sets[i], lengths[i]);
                if (r < 0) {
                    return -1;
                }
                sent += r;
            }
        }
    }
    return send_access_unit(stream, ctx, data, size, length_prefixed, timestamp, rtc_rtp_send_fu_a,
                            sent);
}

/* ---- H.265 ---- */

static int rtc_rtp_send_h265_fu(RtpStream* stream, RtpPacketizeContext* ctx, int last_nal,
                                uint32_t timestamp, const uint8_t* nal, size_t size, size_t room) {
    /* The NAL header is two bytes here and the fragment header three, hence the higher limits than
       in H.264. */
    if (size <= 2 || room <= 3) {
        return rtc_rtp_send_nal(stream, ctx, last_nal, timestamp, nal, size);
    }
    /* Type 49 in the first byte (0x62), keeping the forbidden bit and the top layer bit; the
       second byte is copied and the third holds the original type. A header of 26 01 becomes 62 01
       13, and the first fragment's last byte is 93. */
    uint8_t fu[3] = {(uint8_t)((nal[0] & 0x81) | 0x62), nal[1], (uint8_t)((nal[0] >> 1) & 0x3F)};
    return send_fragments(stream, ctx, last_nal, timestamp, fu, 3, nal + 2, size - 2, room - 3);
}

static int rtc_rtp_send_h265_ap(RtpStream* stream, RtpPacketizeContext* ctx, uint32_t timestamp,
                                const uint8_t* const units[3], const size_t lengths[3]) {
    uint8_t payload[RTC_SEND_QUEUE_PACKET_ROOM];
    size_t total = 2;
    uint8_t forbidden = 0;
    /* Starts at the largest three-bit value so that the minimum over the units wins. Reading byte
       1 of each unit relies on the caller's check that each has at least 2 bytes. */
    uint8_t tid = 7;
    for (int i = 0; i < 3; i++) {
        total += 2 + lengths[i];
        forbidden |= units[i][0] & 0x80;
        uint8_t t = units[i][1] & 0x07;
        if (t < tid) {
            tid = t;
        }
    }
    if (total > sizeof(payload)) {
        return -1;
    }
    payload[0] = (uint8_t)(forbidden | 0x60);
    /* The field holds the temporal id plus one, so 0 is not a valid value and is raised to 1. */
    payload[1] = tid == 0 ? 1 : tid;
    size_t at = 2;
    for (int i = 0; i < 3; i++) {
        rtc_write_be16(payload + at, lengths[i]);
        memcpy(payload + at + 2, units[i], lengths[i]);
        at += 2 + lengths[i];
    }
    return emit(stream, ctx, 0, timestamp, NULL, 0, payload, total);
}

int rtc_rtp_packetize_h265(RtpStream* stream, const uint8_t* data, size_t size, int length_prefixed,
                           uint32_t timestamp, int key_frame, const uint8_t* vps, size_t vps_length,
                           const uint8_t* sps, size_t sps_length, const uint8_t* pps,
                           size_t pps_length, RtpPacketizeContext* ctx) {
    if (!stream || !ctx || !data) {
        return -1;
    }
    if (!has_nal(data, size, length_prefixed)) {
        return 0;
    }
    int sent = 0;
    if (key_frame && vps && sps && pps && vps_length && sps_length && pps_length) {
        size_t room = rtc_rtp_max_payload(stream);
        const uint8_t* units[3] = {vps, sps, pps};
        const size_t lengths[3] = {vps_length, sps_length, pps_length};
        /* The 8 is two header bytes plus three two-byte lengths: sets of 24, 40 and 8 bytes make a
           payload of 80. Otherwise each set is sent by itself, in the order VPS, SPS, PPS. */
        if (vps_length >= 2 && sps_length >= 2 && pps_length >= 2 &&
            vps_length + sps_length + pps_length + 8 <= room) {
            if (rtc_rtp_send_h265_ap(stream, ctx, timestamp, units, lengths) < 0) {
                return -1;
            }
            sent = 1;
        } else {
            for (int i = 0; i < 3; i++) {
                int r = lengths[i] > room
                            ? rtc_rtp_send_h265_fu(stream, ctx, 0, timestamp, units[i], lengths[i],
                                                   room)
                            : rtc_rtp_send_nal(stream, ctx, 0, timestamp, units[i], lengths[i]);
                if (r < 0) {
                    return -1;
                }
                sent += r;
            }
        }
    }
    return send_access_unit(stream, ctx, data, size, length_prefixed, timestamp,
                            rtc_rtp_send_h265_fu, sent);
}

/* ---- RTX ---- */

int rtc_rtx_build(const uint8_t* stored, size_t header_length, size_t payload_length,
                  uint8_t rtx_payload_type, uint32_t rtx_ssrc, uint16_t rtx_sequence,
                  uint8_t twcc_offset, uint16_t twcc_number, uint8_t* out) {
    /* The extra 2 bytes hold the original sequence number. out must have room for the full result
       and must not overlap stored, because memcpy is used. */
    if (!stored || !out || header_length < RTC_RTP_HEADER_SIZE ||
        header_length + payload_length + 2 > RTC_SEND_QUEUE_PACKET_ROOM) {
        return -1;
    }
    memcpy(out, stored, header_length);
    /* Keeps the marker bit and swaps the payload type. The timestamp stays as copied, while
       sequence number and SSRC become those of the RTX stream. */
    out[1] = (uint8_t)((stored[1] & 0x80) | (rtx_payload_type & 0x7F));
    rtc_write_be16(out + 2, rtx_sequence);
    rtc_write_be32(out + 8, rtx_ssrc);
    if (twcc_offset >= 16 && (size_t)twcc_offset + 2 <= header_length) {
        rtc_write_be16(out + twcc_offset, twcc_number);
    }
    /* original sequence number, then the original payload */
    out[header_length] = stored[2];
    out[header_length + 1] = stored[3];
    memcpy(out + header_length + 2, stored + header_length, payload_length);
    /* A 20-byte header with 1000 payload bytes gives 1022. */
    return (int)(header_length + payload_length + 2);
}

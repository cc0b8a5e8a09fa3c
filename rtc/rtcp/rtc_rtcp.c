/*
 * Writes sender reports from a stream's sent counters and condenses a received compound packet
 * into one summary. The parser steps from packet to packet by the length word in each header, and
 * the helpers for report blocks, NACK and FIR add their results to the same summary. The FIR state
 * is the one thing carried from call to call.
 */
#include "rtc/rtcp/rtc_rtcp.h"

#include <string.h>

#include "rtc/platform/rtc_bytes.h"

/* Seconds from the NTP epoch (1900) to the Unix epoch (1970). Its low 16 bits are 0x7E80, which is
   where the 0x7E800000 in parse_report_blocks comes from. */
#define NTP_UNIX_OFFSET 2208988800ULL

enum {
    RTCP_RR = 201,
    RTCP_RTPFB = 205,
    RTCP_PSFB = 206,
};

int rtc_rtcp_write_sr(const RtpStream* stream, uint32_t clock_rate, uint64_t wall_clock_us,
                      uint64_t now_us, uint8_t* out) {
    uint64_t seconds = wall_clock_us / 1000000;
    uint64_t micros = wall_clock_us % 1000000;
    uint32_t timestamp = stream->last_timestamp;
    /* Moves the RTP timestamp forward to the moment of the report, so it matches the NTP time
       beside it: 20 ms after the last send at 90000 Hz adds 1800. The test also keeps the unsigned
       subtraction from wrapping. */
    if (stream->last_send_us && stream->last_send_us < now_us) {
        timestamp += (uint32_t)((uint64_t)clock_rate * (now_us - stream->last_send_us) / 1000000);
    }
    out[0] = 0x80;
    out[1] = 200;
    out[2] = 0;
    /* Length in 32-bit words minus one: 28 / 4 - 1 = 6. */
    out[3] = 6;
    rtc_write_be32(out + 4, stream->ssrc);
    rtc_write_be32(out + 8, (uint32_t)(seconds + NTP_UNIX_OFFSET));
    /* Fraction of a second in units of 1/2^32; 500000 us becomes 0x80000000. */
    rtc_write_be32(out + 12, (uint32_t)((micros << 32) / 1000000));
    rtc_write_be32(out + 16, timestamp);
    rtc_write_be32(out + 20, stream->sent_packets);
    rtc_write_be32(out + 24, stream->sent_octets);
    return RTC_RTCP_SR_SIZE;
}

static void parse_report_blocks(const uint8_t* p, size_t size, uint32_t video_ssrc,
                                uint64_t wall_clock_us, RtcpSummary* summary) {
    int count = p[0] & 0x1F;
    uint64_t seconds = wall_clock_us / 1000000;
    uint64_t micros = wall_clock_us % 1000000;
    /* middle 32 bits of the NTP time now */
    uint32_t a = (uint32_t)((seconds << 16) | ((micros * 65536) / 1000000)) + 0x7E800000u;
    for (int i = 0; i < count; i++) {
        size_t at = 8 + 24 * (size_t)i;
        /* The count comes from the packet, so each block is checked against the real size before
           it is read. */
        if (at + 24 > size) {
            break;
        }
        const uint8_t* block = p + at;
        uint32_t lsr = rtc_read_be32(block + 16);
        uint32_t dlsr = rtc_read_be32(block + 20);
        /* An lsr of 0 means the receiver has no sender report to refer to, so no round trip can be
           computed. */
        if (rtc_read_be32(block) != video_ssrc || lsr == 0) {
            continue;
        }
        uint32_t d = a - lsr - dlsr;
        /* Differences are modulo 2^32 in 1/65536 s; the upper half stands for a negative time and
           is dropped. A d of 8192 gives 125 ms. */
        if (d < 0x80000000u) {
            summary->rtt_ms = (double)d / 65536.0 * 1000.0;
        }
    }
}

static void parse_nack(const uint8_t* p, size_t size, RtcpSummary* summary) {
    summary->nack = 1;
    /* Entries start after the header and two SSRCs. A pid of 100 with blp 0x0005 yields 100, 101
       and 103; numbers past the list's capacity are dropped. */
    for (size_t at = 12; at + 4 <= size; at += 4) {
        uint16_t pid = rtc_read_be16(p + at);
        uint16_t blp = rtc_read_be16(p + at + 2);
        if (summary->nack_count < RTC_RTCP_MAX_NACKS) {
            summary->nack_list[summary->nack_count++] = pid;
        }
        for (int bit = 0; bit < 16; bit++) {
            if ((blp & (1u << bit)) && summary->nack_count < RTC_RTCP_MAX_NACKS) {
                summary->nack_list[summary->nack_count++] = (uint16_t)(pid + bit + 1);
            }
        }
    }
}

static void parse_fir(const uint8_t* p, size_t size, uint32_t video_ssrc, RtcpFirState* fir,
                      RtcpSummary* summary) {
    for (size_t at = 12; at + 8 <= size; at += 8) {
        if (rtc_read_be32(p + at) != video_ssrc) {
            continue;
        }
        uint8_t sequence = p[at + 4];
        /* A repeated request carries the same sequence number and is ignored; without a state,
           each matching entry counts. */
        if (!fir || !fir->seen || fir->last_sequence != sequence) {
            summary->fir = 1;
            if (fir) {
                fir->seen = 1;
                fir->last_sequence = sequence;
            }
        }
    }
}

void rtc_rtcp_parse(const uint8_t* data, size_t length, uint32_t video_ssrc, uint64_t wall_clock_us,
                    RtcpFirState* fir_state, RtcpSummary* summary) {
    if (!summary) {
        return;
    }
    memset(summary, 0, sizeof(*summary));
    if (!data || length < 8) {
        return;
    }
    size_t at = 0;
    while (length - at >= 4) {
        const uint8_t* p = data + at;
        if (p[0] < 0x80 || p[0] > 0xBF) {
            break;
        }
        uint16_t words = rtc_read_be16(p + 2);
        /* At least 4, so the loop moves forward even on an empty packet. */
        size_t size = ((size_t)words + 1) * 4;
        if (size > length - at) {
            break;
        }
        int fmt = p[0] & 0x1F;
        uint8_t type = p[1];
        if (type == RTCP_RR && words > 0) {
            summary->receiver_report = 1;
            parse_report_blocks(p, size, video_ssrc, wall_clock_us, summary);
        } else if (type == RTCP_RTPFB && words > 1) {
            /* More than two words means at least 16 bytes, enough for one NACK entry. */
            if (fmt == 1 && words > 2 && rtc_read_be32(p + 8) == video_ssrc) {
                parse_nack(p, size, summary);
            } else if (fmt == 15 && words > 3) {
                summary->transport_cc = 1;
                summary->feedback = p;
                summary->feedback_length = size;
            }
        } else if (type == RTCP_PSFB && words > 1) {
            if (fmt == 1 && rtc_read_be32(p + 8) == video_ssrc) {
                summary->pli = 1;
            } else if (fmt == 4 && words > 3) {
                /* FIR names its target in each entry, so the SSRC is checked there and not at
                   offset 8. */
                parse_fir(p, size, video_ssrc, fir_state, summary);
            }
        }
        at += size;
    }
}

/* Big-endian (network order) reads and writes of the fields of every wire
 * format the engine speaks (STUN, DTLS, SRTP, RTP, RTCP, SCTP, transport-wide
 * feedback), and the little-endian pair that the SCTP checksum field uses.
 * Header-only, so that the per-packet paths inline them. */
#ifndef RTC_PLATFORM_RTC_BYTES_H
#define RTC_PLATFORM_RTC_BYTES_H

#include <stdint.h>

static inline uint16_t rtc_read_be16(const uint8_t* p) {
    return (uint16_t)((uint16_t)p[0] << 8 | p[1]);
}

static inline uint32_t rtc_read_be24(const uint8_t* p) {
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

static inline uint32_t rtc_read_be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static inline uint64_t rtc_read_be48(const uint8_t* p) {
    return (uint64_t)rtc_read_be16(p) << 32 | rtc_read_be32(p + 2);
}

static inline uint64_t rtc_read_be64(const uint8_t* p) {
    return (uint64_t)rtc_read_be32(p) << 32 | rtc_read_be32(p + 4);
}

static inline void rtc_write_be16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

static inline void rtc_write_be24(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 16);
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)v;
}

static inline void rtc_write_be32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

/* The low 48 bits of v. */
static inline void rtc_write_be48(uint8_t* p, uint64_t v) {
    rtc_write_be16(p, (uint16_t)(v >> 32));
    rtc_write_be32(p + 2, (uint32_t)v);
}

static inline void rtc_write_be64(uint8_t* p, uint64_t v) {
    rtc_write_be32(p, (uint32_t)(v >> 32));
    rtc_write_be32(p + 4, (uint32_t)v);
}

static inline uint32_t rtc_read_le32(const uint8_t* p) {
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

static inline void rtc_write_le32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

#endif

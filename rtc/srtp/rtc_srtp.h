/* SRTP and SRTCP with AES_CM_128_HMAC_SHA1_80 (RFC 3711): protection of
 * outgoing RTP and RTCP, and checking of incoming SRTCP. There is no
 * operation for incoming RTP: the engine ignores it.
 *
 * Each direction has its own lock; protect and unprotect may run on
 * different threads. */
#ifndef RTC_SRTP_RTC_SRTP_H
#define RTC_SRTP_RTC_SRTP_H

#include <stddef.h>
#include <stdint.h>

#include "rtc/dtls/rtc_srtp_keys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_SRTP_AUTH_TAG_SIZE 10
/* What protect_rtcp appends: the E flag and index word, then the tag. */
#define RTC_SRTCP_TRAILER_SIZE 14
#define RTC_SRTCP_MAX_PLAIN 114

typedef struct RtcSrtp RtcSrtp;

/* Derives the outbound key set from the local key material and the inbound
 * one from the remote material (each at least 30 bytes). Null on bad keys
 * or failure. The caller wipes keys afterwards. */
RtcSrtp* rtc_srtp_create(const SrtpKeys* keys);
/* Wipes every key and frees the context; null is ignored. */
void rtc_srtp_destroy(RtcSrtp* srtp);

/* Encrypts the RTP payload in place and appends the 10-byte tag;
 * *length grows by 10. 0 or -1 (bad arguments, no room, a header that does
 * not parse, a 17th SSRC, a roll-over counter leaving its range, a replayed
 * or too old index, or a cryptographic failure). */
int rtc_srtp_protect(RtcSrtp* srtp, uint8_t* packet, size_t* length, size_t capacity);

/* Encrypts an RTCP packet of 8..114 bytes in place and appends index word
 * and tag; *length grows by 14, so the buffer must hold *length + 14 bytes.
 * 0 or -1. */
int rtc_srtp_protect_rtcp(RtcSrtp* srtp, uint8_t* packet, size_t* length);

/* Checks and decrypts an SRTCP packet of at least 22 bytes in place;
 * *length shrinks by 14. 0, or -1 for a bad tag, a replay, a packet too old
 * for the window, or bad arguments; a refused packet leaves the replay
 * window unchanged. */
int rtc_srtp_unprotect_rtcp(RtcSrtp* srtp, uint8_t* packet, size_t* length);

/* Key derivation with key-derivation rate 0: out_length bytes of the
 * session key with the given label from a 16-byte master key and 14-byte
 * master salt. 0 or -1. */
int rtc_srtp_derive(const uint8_t master_key[16], const uint8_t master_salt[14], uint8_t label,
                    uint8_t* out, size_t out_length);

#ifdef __cplusplus
}
#endif

#endif

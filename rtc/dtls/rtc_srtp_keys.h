/* Keying material that the DTLS endpoint exports for SRTP and SRTCP
 * (RFC 5764). Whoever receives a filled record wipes it after use. */
#ifndef RTC_DTLS_RTC_SRTP_KEYS_H
#define RTC_DTLS_RTC_SRTP_KEYS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* DTLS-SRTP protection profile SRTP_AES128_CM_HMAC_SHA1_80. */
#define RTC_SRTP_PROFILE_AES128_CM_SHA1_80 1
/* 16-byte master key followed by a 14-byte master salt. */
#define RTC_SRTP_KEY_MATERIAL_SIZE 30

typedef struct SrtpKeys {
    uint16_t profile;
    uint8_t local_key_material[RTC_SRTP_KEY_MATERIAL_SIZE]; /* what this endpoint sends */
    uint32_t local_length;
    uint8_t remote_key_material[RTC_SRTP_KEY_MATERIAL_SIZE]; /* what the remote side sends */
    uint32_t remote_length;
} SrtpKeys;

#ifdef __cplusplus
}
#endif

#endif

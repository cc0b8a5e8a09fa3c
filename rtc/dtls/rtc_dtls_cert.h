/* The endpoint's self-signed certificate and fingerprints. */
#ifndef RTC_DTLS_RTC_DTLS_CERT_H
#define RTC_DTLS_RTC_DTLS_CERT_H

#include <mbedtls/pk.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_DTLS_CERT_CAPACITY 640

/* Generates a P-256 key pair into key (an initialised, empty context) and
 * writes a self-signed certificate for it, DER, into der (640 bytes).
 * 0 or -1. */
int rtc_dtls_make_certificate(mbedtls_pk_context* key, uint8_t der[RTC_DTLS_CERT_CAPACITY],
                              size_t* der_length);

/* SHA-256 of der as "XX:XX:...": 95 characters and a zero. 0 or -1. */
int rtc_dtls_fingerprint(const uint8_t* der, size_t length, char out[96]);

#ifdef __cplusplus
}
#endif

#endif

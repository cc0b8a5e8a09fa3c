/* The media engine's crypto seam over mbedTLS's own crypto: random bytes,
 * AES encryption with counter mode, SHA-1 and SHA-256, and HMAC over both.
 *
 * Every operation returns 0 on success or a negative mbedTLS-style error
 * code; contexts are wiped when they are freed. */
#ifndef RTC_CRYPTO_RTC_CRYPTO_H
#define RTC_CRYPTO_RTC_CRYPTO_H

#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_CRYPTO_ERR_RANDOM (-0x6C)    /* the system generator failed */
#define RTC_CRYPTO_ERR_AES_KEY (-0x20)   /* invalid AES key length */
#define RTC_CRYPTO_ERR_AES_INPUT (-0x21) /* invalid AES argument */
#define RTC_CRYPTO_ERR_SHA1 (-0x73)      /* bad SHA-1 / HMAC-SHA-1 input */
#define RTC_CRYPTO_ERR_SHA256 (-0x74)    /* bad SHA-256 / HMAC-SHA-256 input */

#define RTC_SHA1_SIZE 20
#define RTC_SHA256_SIZE 32

/* Starts the PSA crypto core once per process (the TLS layer needs it);
 * every other entry point of the engine that reaches mbedTLS calls this
 * first. 0 or -1; the outcome is cached. */
int rtc_crypto_init(void);

/* length random bytes from the system generator (through the platform's
 * random seam). The context is ignored, so this is also mbedTLS's random
 * callback. 0 or RTC_CRYPTO_ERR_RANDOM. */
int rtc_random_bytes(void* context, unsigned char* buffer, size_t length);

/* ---- AES (encryption only: nothing in the engine decrypts raw AES) ---- */

typedef struct RtcAes {
    mbedtls_aes_context ctx;
    int has_key;
} RtcAes;

void rtc_aes_init(RtcAes* aes);
void rtc_aes_free(RtcAes* aes);
/* keybits 128, 192 or 256, else RTC_CRYPTO_ERR_AES_KEY. */
int rtc_aes_setkey_enc(RtcAes* aes, const uint8_t* key, unsigned keybits);
/* One 16-byte block; RTC_CRYPTO_ERR_AES_INPUT without a key or buffers. */
int rtc_aes_encrypt_block(RtcAes* aes, const uint8_t input[16], uint8_t output[16]);
/* Counter mode with mbedTLS's semantics: *nc_off is the position in
 * stream_block of the next unused keystream byte (0..15), nonce_counter is
 * a 128-bit big-endian counter that is incremented after each block. */
int rtc_aes_crypt_ctr(RtcAes* aes, size_t length, size_t* nc_off, uint8_t nonce_counter[16],
                      uint8_t stream_block[16], const uint8_t* input, uint8_t* output);

/* ---- hashes and HMAC ---- */

typedef enum RtcHashKind { RTC_HASH_SHA1 = 1, RTC_HASH_SHA256 = 2 } RtcHashKind;

int rtc_sha1(const void* data, size_t length, uint8_t out[RTC_SHA1_SIZE]);
int rtc_sha256(const void* data, size_t length, uint8_t out[RTC_SHA256_SIZE]);

/* A keyed HMAC that can be restarted for every message without re-keying. */
typedef struct RtcHmac {
    mbedtls_md_context_t md;
    RtcHashKind kind;
    int ready;
} RtcHmac;

void rtc_hmac_init(RtcHmac* hmac);
void rtc_hmac_free(RtcHmac* hmac);
int rtc_hmac_setup(RtcHmac* hmac, RtcHashKind kind, const uint8_t* key, size_t key_length);
/* Starts a new message with the same key. */
int rtc_hmac_reset(RtcHmac* hmac);
int rtc_hmac_update(RtcHmac* hmac, const void* data, size_t length);
/* Writes 20 (SHA-1) or 32 (SHA-256) bytes. */
int rtc_hmac_finish(RtcHmac* hmac, uint8_t* out);
/* Digest size of the kind: 20, 32, or 0 for an unknown kind. */
size_t rtc_hash_size(RtcHashKind kind);

int rtc_hmac_sha1(const uint8_t* key, size_t key_length, const void* data, size_t length,
                  uint8_t out[RTC_SHA1_SIZE]);
int rtc_hmac_sha256(const uint8_t* key, size_t key_length, const void* data, size_t length,
                    uint8_t out[RTC_SHA256_SIZE]);

#ifdef __cplusplus
}
#endif

#endif

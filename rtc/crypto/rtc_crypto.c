/*
 * Wraps mbedTLS hashing, HMAC and AES, plus the platform's random source, behind functions that
 * check their arguments and return this module's own error codes. AES and HMAC contexts carry a
 * flag, has_key or ready, that is set only after keying succeeds and that the working calls test
 * first. A context goes through init, keying, use and free in that order, because keying and
 * freeing hand the inner mbedTLS context to calls that expect it initialised. The one-shot HMAC
 * functions run that whole sequence on a local context.
 */
#include "rtc/crypto/rtc_crypto.h"

#include <mbedtls/platform_util.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <psa/crypto.h>
#include <pthread.h>
#include <string.h>

#include "rtc/platform/rtc_platform.h"

static pthread_once_t g_crypto_once = PTHREAD_ONCE_INIT;
/* Starts as failure and is written only inside the once-callback; pthread_once makes that write
   visible to each caller that returns from it. */
static int g_crypto_result = -1;

static void crypto_init_once(void) {
    g_crypto_result = psa_crypto_init() == PSA_SUCCESS ? 0 : -1;
}

int rtc_crypto_init(void) {
    if (pthread_once(&g_crypto_once, crypto_init_once) != 0) {
        return -1;
    }
    return g_crypto_result;
}

int rtc_random_bytes(void* context, unsigned char* buffer, size_t length) {
    (void)context;
    /* An empty request succeeds before the buffer is looked at, so a null buffer is accepted with
       length 0. */
    if (length == 0) {
        return 0;
    }
    if (!buffer) {
        return RTC_CRYPTO_ERR_RANDOM;
    }
    return rtc_random(buffer, length) == 0 ? 0 : RTC_CRYPTO_ERR_RANDOM;
}

/* ---- AES ---- */

void rtc_aes_init(RtcAes* aes) {
    if (aes) {
        mbedtls_aes_init(&aes->ctx);
        aes->has_key = 0;
    }
}

void rtc_aes_free(RtcAes* aes) {
    if (aes) {
        mbedtls_aes_free(&aes->ctx); /* zeroizes the key schedule */
        aes->has_key = 0;
    }
}

int rtc_aes_setkey_enc(RtcAes* aes, const uint8_t* key, unsigned keybits) {
    if (!aes) {
        return RTC_CRYPTO_ERR_AES_KEY;
    }
    /* A refused key never leaves the previous one in use. */
    aes->has_key = 0;
    /* has_key is already 0 here, so after a refusal the block and counter calls fail until a valid
       key is set. */
    if (!key || (keybits != 128 && keybits != 192 && keybits != 256)) {
        return RTC_CRYPTO_ERR_AES_KEY;
    }
    if (mbedtls_aes_setkey_enc(&aes->ctx, key, keybits) != 0) {
        return RTC_CRYPTO_ERR_AES_KEY;
    }
    aes->has_key = 1;
    return 0;
}

int rtc_aes_encrypt_block(RtcAes* aes, const uint8_t input[16], uint8_t output[16]) {
    if (!aes || !aes->has_key || !input || !output) {
        return RTC_CRYPTO_ERR_AES_INPUT;
    }
    return mbedtls_aes_crypt_ecb(&aes->ctx, MBEDTLS_AES_ENCRYPT, input, output) == 0
               ? 0
               : RTC_CRYPTO_ERR_AES_INPUT;
}

/* Adds one to a big-endian number: the carry moves left only while a byte wraps to 0, so a counter
   ending 00 FF becomes 01 00. All FF bytes wrap to all zero. */
static void counter_increment(uint8_t counter[16]) {
    for (int i = 15; i >= 0; --i) {
        if (++counter[i] != 0) {
            break;
        }
    }
}

#define CTR_BATCH_BLOCKS 16

/* Encrypts or decrypts, since both are the same XOR with the keystream. A stream may be split over
   calls if the caller keeps nc_off, nonce_counter and stream_block between them. For example, 40
   bytes from offset 0 take two batched blocks and 8 bytes of a third, leaving nc_off at 8 and the
   counter advanced by 3; the next call resumes at stream_block[8]. */
int rtc_aes_crypt_ctr(RtcAes* aes, size_t length, size_t* nc_off, uint8_t nonce_counter[16],
                      uint8_t stream_block[16], const uint8_t* input, uint8_t* output) {
    if (!aes || !aes->has_key || !nc_off || !nonce_counter || !stream_block || *nc_off >= 16 ||
        (length > 0 && (!input || !output))) {
        return RTC_CRYPTO_ERR_AES_INPUT;
    }
    size_t a = *nc_off;
    /* Rest of the previous keystream block first. */
    while (a != 0 && length > 0) {
        *output++ = (uint8_t)(*input++ ^ stream_block[a]);
        a = (a + 1) & 15;
        --length;
    }
    /* Whole blocks in batches: counters laid out in a scratch area, then
     * encrypted and XORed in one sweep. */
    uint8_t scratch[CTR_BATCH_BLOCKS * 16];
    int rc = 0;
    /* Reaching this loop with bytes left means the offset has come round to 0, so whole blocks can
       bypass stream_block. */
    while (length >= 16) {
        size_t n = length / 16;
        if (n > CTR_BATCH_BLOCKS) {
            n = CTR_BATCH_BLOCKS;
        }
        for (size_t b = 0; b < n; ++b) {
            memcpy(scratch + b * 16, nonce_counter, 16);
            counter_increment(nonce_counter);
        }
        for (size_t b = 0; b < n; ++b) {
            if (mbedtls_aes_crypt_ecb(&aes->ctx, MBEDTLS_AES_ENCRYPT, scratch + b * 16,
                                      scratch + b * 16) != 0) {
                rc = RTC_CRYPTO_ERR_AES_INPUT;
                break;
            }
        }
        if (rc != 0) {
            break;
        }
        /* Each input byte is read before its output byte is written, so input and output may be
           the same buffer. */
        for (size_t i = 0; i < n * 16; ++i) {
            output[i] = (uint8_t)(input[i] ^ scratch[i]);
        }
        input += n * 16;
        output += n * 16;
        length -= n * 16;
    }
    /* The scratch area holds keystream, so it is wiped on the failure path as well, before rc is
       checked. */
    mbedtls_platform_zeroize(scratch, sizeof scratch);
    if (rc != 0) {
        return rc;
    }
    if (length > 0) {
        /* The last 1 to 15 bytes take their keystream from stream_block, which keeps the unused
           rest for the next call. */
        if (mbedtls_aes_crypt_ecb(&aes->ctx, MBEDTLS_AES_ENCRYPT, nonce_counter, stream_block) !=
            0) {
            return RTC_CRYPTO_ERR_AES_INPUT;
        }
        counter_increment(nonce_counter);
        for (size_t i = 0; i < length; ++i) {
            output[i] = (uint8_t)(input[i] ^ stream_block[i]);
        }
        *nc_off = length;
    } else {
        *nc_off = a;
    }
    return 0;
}

/* ---- hashes and HMAC ---- */

int rtc_sha1(const void* data, size_t length, uint8_t out[RTC_SHA1_SIZE]) {
    if (!out || (!data && length > 0)) {
        return RTC_CRYPTO_ERR_SHA1;
    }
    return mbedtls_sha1((const unsigned char*)data, length, out) == 0 ? 0 : RTC_CRYPTO_ERR_SHA1;
}

int rtc_sha256(const void* data, size_t length, uint8_t out[RTC_SHA256_SIZE]) {
    if (!out || (!data && length > 0)) {
        return RTC_CRYPTO_ERR_SHA256;
    }
    /* The final 0 selects SHA-256 rather than SHA-224. */
    return mbedtls_sha256((const unsigned char*)data, length, out, 0) == 0 ? 0
                                                                           : RTC_CRYPTO_ERR_SHA256;
}

size_t rtc_hash_size(RtcHashKind kind) {
    switch (kind) {
        case RTC_HASH_SHA1:
            return RTC_SHA1_SIZE;
        case RTC_HASH_SHA256:
            return RTC_SHA256_SIZE;
    }
    return 0;
}

/* Any kind other than SHA-256, including an unknown one, reports the SHA-1 code. */
static int hash_error(RtcHashKind kind) {
    return kind == RTC_HASH_SHA256 ? RTC_CRYPTO_ERR_SHA256 : RTC_CRYPTO_ERR_SHA1;
}

void rtc_hmac_init(RtcHmac* hmac) {
    if (hmac) {
        mbedtls_md_init(&hmac->md);
        hmac->kind = RTC_HASH_SHA1;
        hmac->ready = 0;
    }
}

void rtc_hmac_free(RtcHmac* hmac) {
    if (hmac) {
        /* mbedtls_md_free zeroizes the inner and outer pads and the state. */
        mbedtls_md_free(&hmac->md);
        hmac->ready = 0;
    }
}

/* Keys the context, or keys it again with another key or kind. The context must have been through
   rtc_hmac_init, because its old state is freed here. An unknown kind or a null key with a nonzero
   length is refused before that state is touched; a later failure leaves the context empty and not
   ready. */
int rtc_hmac_setup(RtcHmac* hmac, RtcHashKind kind, const uint8_t* key, size_t key_length) {
    if (!hmac) {
        return RTC_CRYPTO_ERR_SHA1;
    }
    mbedtls_md_type_t type = kind == RTC_HASH_SHA256 ? MBEDTLS_MD_SHA256
                             : kind == RTC_HASH_SHA1 ? MBEDTLS_MD_SHA1
                                                     : MBEDTLS_MD_NONE;
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(type);
    if (!info || (!key && key_length > 0)) {
        return hash_error(kind);
    }
    mbedtls_md_free(&hmac->md);
    mbedtls_md_init(&hmac->md);
    hmac->ready = 0;
    hmac->kind = kind;
    /* Stands in for a null key so that mbedTLS gets a valid pointer; key_length is 0 then, so the
       byte is not read. */
    static const uint8_t kEmpty[1] = {0};
    /* The last argument of 1 makes mbedTLS allocate the HMAC pads that the keying call fills. */
    if (mbedtls_md_setup(&hmac->md, info, 1) != 0 ||
        mbedtls_md_hmac_starts(&hmac->md, key ? key : kEmpty, key_length) != 0) {
        mbedtls_md_free(&hmac->md);
        mbedtls_md_init(&hmac->md);
        return hash_error(kind);
    }
    hmac->ready = 1;
    return 0;
}

/* Needed after rtc_hmac_finish before the next message; right after setup the context is already
   started. */
int rtc_hmac_reset(RtcHmac* hmac) {
    if (!hmac || !hmac->ready) {
        return RTC_CRYPTO_ERR_SHA1;
    }
    return mbedtls_md_hmac_reset(&hmac->md) == 0 ? 0 : hash_error(hmac->kind);
}

int rtc_hmac_update(RtcHmac* hmac, const void* data, size_t length) {
    if (!hmac || !hmac->ready) {
        return RTC_CRYPTO_ERR_SHA1;
    }
    /* Adding nothing leaves the digest unchanged, so null data is accepted here. */
    if (length == 0) {
        return 0;
    }
    if (!data) {
        return hash_error(hmac->kind);
    }
    return mbedtls_md_hmac_update(&hmac->md, (const unsigned char*)data, length) == 0
               ? 0
               : hash_error(hmac->kind);
}

/* Writes the full digest for the kind, so out must hold rtc_hash_size bytes. ready stays set, and
   the key remains for a reset. */
int rtc_hmac_finish(RtcHmac* hmac, uint8_t* out) {
    if (!hmac || !hmac->ready) {
        return RTC_CRYPTO_ERR_SHA1;
    }
    if (!out) {
        return hash_error(hmac->kind);
    }
    return mbedtls_md_hmac_finish(&hmac->md, out) == 0 ? 0 : hash_error(hmac->kind);
}

/* The first failing step skips the rest and its code is returned, while the free runs on every
   path so the keyed state is wiped. */
static int hmac_once(RtcHashKind kind, const uint8_t* key, size_t key_length, const void* data,
                     size_t length, uint8_t* out) {
    RtcHmac h;
    rtc_hmac_init(&h);
    int rc = rtc_hmac_setup(&h, kind, key, key_length);
    if (rc == 0) {
        rc = rtc_hmac_update(&h, data, length);
    }
    if (rc == 0) {
        rc = rtc_hmac_finish(&h, out);
    }
    rtc_hmac_free(&h);
    return rc;
}

int rtc_hmac_sha1(const uint8_t* key, size_t key_length, const void* data, size_t length,
                  uint8_t out[RTC_SHA1_SIZE]) {
    return hmac_once(RTC_HASH_SHA1, key, key_length, data, length, out);
}

int rtc_hmac_sha256(const uint8_t* key, size_t key_length, const void* data, size_t length,
                    uint8_t out[RTC_SHA256_SIZE]) {
    return hmac_once(RTC_HASH_SHA256, key, key_length, data, length, out);
}

/*
 * Generates a P-256 key, builds a self-signed X.509 certificate for it in DER, and formats SHA-256
 * fingerprints of certificates. One writer builds the part to be signed in a local buffer; its
 * hash is signed with the new key, and a second writer wraps that part, the algorithm and the
 * signature into the caller's buffer. Because writing runs backwards, the calls appear in reverse
 * order of the finished encoding.
 */
#include "rtc/dtls/rtc_dtls_cert.h"

#include <mbedtls/ecp.h>
#include <stdio.h>
#include <string.h>

#include "rtc/crypto/rtc_crypto.h"
#include "rtc/platform/rtc_platform.h"

/* DER written backwards from the end of a fixed buffer, so every length is
 * known when its header is written. After an overflow every write is
 * ignored and the build fails. */
typedef struct DerWriter {
    uint8_t* buf;
    size_t capacity;
    size_t pos; /* first written byte; writes go in front of it */
    int overflow;
} DerWriter;

static void der_init(DerWriter* w, uint8_t* buf, size_t capacity) {
    w->buf = buf;
    w->capacity = capacity;
    w->pos = capacity;
    w->overflow = 0;
}

static size_t der_written(const DerWriter* w) {
    return w->capacity - w->pos;
}

static void der_raw(DerWriter* w, const void* data, size_t n) {
    if (w->overflow || n > w->pos) {
        /* Overflow is sticky, so callers can chain writes and check once at the end. */
        w->overflow = 1;
        return;
    }
    w->pos -= n;
    memcpy(w->buf + w->pos, data, n);
}

static void der_byte(DerWriter* w, uint8_t b) {
    der_raw(w, &b, 1);
}

/* Lengths below 128 take one byte; longer ones get a prefix giving the number of length bytes.
   Written back to front, 300 goes out as 2C, 01, 82 and reads 82 01 2C. */
static void der_length(DerWriter* w, size_t n) {
    if (n < 128) {
        der_byte(w, (uint8_t)n);
    } else if (n < 256) {
        der_byte(w, (uint8_t)n);
        der_byte(w, 0x81);
    } else if (n <= 65535) {
        der_byte(w, (uint8_t)n);
        der_byte(w, (uint8_t)(n >> 8));
        der_byte(w, 0x82);
    } else {
        w->overflow = 1;
    }
}

static void der_tlv(DerWriter* w, uint8_t tag, const void* content, size_t n) {
    der_raw(w, content, n);
    der_length(w, n);
    der_byte(w, tag);
}

/* Closes a constructed value holding everything written since mark. */
static void der_close(DerWriter* w, size_t mark, uint8_t tag) {
    der_length(w, der_written(w) - mark);
    der_byte(w, tag);
}

static void der_bit_string(DerWriter* w, const void* content, size_t n) {
    der_raw(w, content, n);
    der_byte(w, 0x00); /* no unused bits */
    der_length(w, n + 1);
    der_byte(w, 0x03);
}

/* These arrays already carry their own tag and length, so they are written with der_raw as they
   are. */
static const uint8_t kVersion3[] = {0xA0, 0x03, 0x02, 0x01, 0x02};
static const uint8_t kEcdsaWithSha256[] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                           0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
static const uint8_t kName[] = {0x30, 0x12, 0x31, 0x10, 0x30, 0x0E, 0x06, 0x03, 0x55, 0x04,
                                0x03, 0x0C, 0x07, 'L',  'a',  'r',  'k',  'v',  'e',  'x'};
static const uint8_t kNotBefore[] = {0x17, 0x0D, '2', '0', '0', '1', '0', '1',
                                     '0',  '0',  '0', '0', '0', '0', 'Z'};
static const uint8_t kNotAfter[] = {0x17, 0x0D, '4', '9', '1', '2', '3', '1',
                                    '2',  '3',  '5', '9', '5', '9', 'Z'};
static const uint8_t kEcP256Algorithm[] = {0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                           0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A,
                                           0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

/* Needs a key context that is initialised but still empty. The caller owns it and must free it
   even after a failure, since the key may already exist by then. der_length is set only on
   success. */
int rtc_dtls_make_certificate(mbedtls_pk_context* key, uint8_t der[RTC_DTLS_CERT_CAPACITY],
                              size_t* der_length) {
    if (!key || !der || !der_length) {
        return -1;
    }
    if (mbedtls_pk_setup(key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) != 0 ||
        mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(*key), rtc_random_bytes,
                            NULL) != 0) {
        return -1;
    }
    uint8_t point[65];
    size_t point_length = 0;
    if (mbedtls_ecp_write_public_key(mbedtls_pk_ec(*key), MBEDTLS_ECP_PF_UNCOMPRESSED,
                                     &point_length, point, sizeof point) != 0 ||
        point_length != 65) {
        return -1;
    }
    /* A positive INTEGER with no leading zero: bit 7 clear, bit 0 set. */
    uint8_t serial[8];
    if (rtc_random_bytes(NULL, serial, sizeof serial) != 0) {
        return -1;
    }
    /* For example, 0x80 becomes 0x01 and 0xFF becomes 0x7F. A set top bit would make the number
       negative, and a zero first byte would not be minimal DER. */
    serial[0] = (uint8_t)((serial[0] & 0x7F) | 0x01);

    uint8_t tbs_buf[512];
    DerWriter tbs;
    der_init(&tbs, tbs_buf, sizeof tbs_buf);
    /* Fields go in from last to first: public key, subject, validity, issuer, algorithm, serial,
       version. */
    size_t spki = der_written(&tbs);
    der_bit_string(&tbs, point, sizeof point);
    der_raw(&tbs, kEcP256Algorithm, sizeof kEcP256Algorithm);
    der_close(&tbs, spki, 0x30);
    der_raw(&tbs, kName, sizeof kName); /* subject */
    size_t validity = der_written(&tbs);
    der_raw(&tbs, kNotAfter, sizeof kNotAfter);
    der_raw(&tbs, kNotBefore, sizeof kNotBefore);
    der_close(&tbs, validity, 0x30);
    /* Subject and issuer are the same bytes, as a self-signed certificate requires. */
    der_raw(&tbs, kName, sizeof kName); /* issuer */
    der_raw(&tbs, kEcdsaWithSha256, sizeof kEcdsaWithSha256);
    der_tlv(&tbs, 0x02, serial, sizeof serial);
    der_raw(&tbs, kVersion3, sizeof kVersion3);
    der_close(&tbs, 0, 0x30);
    if (tbs.overflow) {
        return -1;
    }
    /* The finished part starts at pos, not at the start of tbs_buf. Exactly these bytes are hashed
       and later copied into the certificate; any difference would break the signature. */
    const uint8_t* tbs_der = tbs.buf + tbs.pos;
    size_t tbs_length = der_written(&tbs);

    uint8_t hash[32];
    /* Largest DER signature for P-256: two integers of up to 33 bytes with 2-byte headers, plus an
       outer 2-byte header, 70 + 2 = 72. */
    uint8_t signature[72];
    size_t signature_length = 0;
    if (rtc_sha256(tbs_der, tbs_length, hash) != 0 ||
        mbedtls_pk_sign(key, MBEDTLS_MD_SHA256, hash, sizeof hash, signature, sizeof signature,
                        &signature_length, rtc_random_bytes, NULL) != 0 ||
        signature_length == 0) {
        return -1;
    }

    DerWriter cert;
    der_init(&cert, der, RTC_DTLS_CERT_CAPACITY);
    der_bit_string(&cert, signature, signature_length);
    der_raw(&cert, kEcdsaWithSha256, sizeof kEcdsaWithSha256);
    der_raw(&cert, tbs_der, tbs_length);
    der_close(&cert, 0, 0x30);
    if (cert.overflow) {
        return -1;
    }
    /* The certificate was written at the end of the buffer; move it to the
     * front so the caller sees der[0 .. length). */
    size_t length = der_written(&cert);
    /* Source and destination can overlap, which memcpy does not allow. */
    memmove(der, der + cert.pos, length);
    *der_length = length;
    return 0;
}

/* Writes 64 hex digits, 31 colons and the terminating zero, exactly the 96 bytes of out. The
   digits are upper case, the form rtc_dtls_setup converts the expected fingerprint to. */
int rtc_dtls_fingerprint(const uint8_t* der, size_t length, char out[96]) {
    uint8_t hash[32];
    if (!out || rtc_sha256(der, length, hash) != 0) {
        return -1;
    }
    static const char kHex[] = "0123456789ABCDEF";
    char* p = out;
    for (int i = 0; i < 32; ++i) {
        if (i > 0) {
            *p++ = ':';
        }
        *p++ = kHex[hash[i] >> 4];
        *p++ = kHex[hash[i] & 15];
    }
    *p = '\0';
    return 0;
}

#include "rtc/srtp/rtc_srtp.h"

#include <stdlib.h>
#include <string.h>

#include "rtc/crypto/rtc_crypto.h"
#include "rtc/platform/rtc_bytes.h"
#include "rtc/platform/rtc_platform.h"

#define SRTP_STREAM_SLOTS 16
#define SRTP_REPLAY_WINDOW 64
#define SRTP_SALT_SIZE 14
#define SRTP_KEY_SIZE 16
#define SRTP_AUTH_KEY_SIZE 20

enum {
    LABEL_RTP_ENCRYPTION = 0,
    LABEL_RTP_AUTH = 1,
    LABEL_RTP_SALT = 2,
    LABEL_RTCP_ENCRYPTION = 3,
    LABEL_RTCP_AUTH = 4,
    LABEL_RTCP_SALT = 5,
};

typedef struct SrtpRtpStream {
    int in_use;
    uint32_t ssrc;
    int initialised;
    uint32_t roc;
    uint16_t highest_seq; /* s_l */
    uint64_t window;
} SrtpRtpStream;

typedef struct SrtpRtcpStream {
    int in_use;
    uint32_t ssrc;
    int initialised;
    uint32_t index; /* outbound: next index to send; inbound: highest accepted */
    uint64_t window;
} SrtpRtcpStream;

typedef struct SrtpKeySet {
    RtcAes rtp_cipher;
    RtcAes rtcp_cipher;
    RtcHmac rtp_auth;
    RtcHmac rtcp_auth;
    uint8_t rtp_salt[SRTP_SALT_SIZE];
    uint8_t rtcp_salt[SRTP_SALT_SIZE];
    SrtpRtpStream rtp[SRTP_STREAM_SLOTS];
    SrtpRtcpStream rtcp[SRTP_STREAM_SLOTS];
} SrtpKeySet;

struct RtcSrtp {
    SrtpKeySet outbound;
    SrtpKeySet inbound;
    RtcMutex outbound_lock;
    RtcMutex inbound_lock;
};

int rtc_srtp_derive(const uint8_t master_key[16], const uint8_t master_salt[14], uint8_t label,
                    uint8_t* out, size_t out_length) {
    if (!master_key || !master_salt || !out) {
        return -1;
    }
    RtcAes aes;
    rtc_aes_init(&aes);
    uint8_t counter[16];
    uint8_t stream[16];
    memset(counter, 0, sizeof counter);
    memset(stream, 0, sizeof stream);
    memcpy(counter, master_salt, SRTP_SALT_SIZE);
    counter[7] ^= label;
    /* The keystream is the encryption of zeros. */
    memset(out, 0, out_length);
    size_t off = 0;
    int rc = rtc_aes_setkey_enc(&aes, master_key, 128);
    if (rc == 0) {
        rc = rtc_aes_crypt_ctr(&aes, out_length, &off, counter, stream, out, out);
    }
    rtc_aes_free(&aes);
    rtc_secure_zero(counter, sizeof counter);
    rtc_secure_zero(stream, sizeof stream);
    if (rc != 0) {
        rtc_secure_zero(out, out_length);
        return -1;
    }
    return 0;
}

static void key_set_init(SrtpKeySet* set) {
    rtc_aes_init(&set->rtp_cipher);
    rtc_aes_init(&set->rtcp_cipher);
    rtc_hmac_init(&set->rtp_auth);
    rtc_hmac_init(&set->rtcp_auth);
}

static void key_set_free(SrtpKeySet* set) {
    rtc_aes_free(&set->rtp_cipher);
    rtc_aes_free(&set->rtcp_cipher);
    rtc_hmac_free(&set->rtp_auth);
    rtc_hmac_free(&set->rtcp_auth);
    rtc_secure_zero(set, sizeof *set);
}

static int key_set_derive(SrtpKeySet* set, const uint8_t* material) {
    const uint8_t* master_key = material;
    const uint8_t* master_salt = material + SRTP_KEY_SIZE;
    uint8_t rtp_key[SRTP_KEY_SIZE], rtcp_key[SRTP_KEY_SIZE];
    uint8_t rtp_auth[SRTP_AUTH_KEY_SIZE], rtcp_auth[SRTP_AUTH_KEY_SIZE];
    int rc = 0;
    if (rtc_srtp_derive(master_key, master_salt, LABEL_RTP_ENCRYPTION, rtp_key, sizeof rtp_key) ||
        rtc_srtp_derive(master_key, master_salt, LABEL_RTP_AUTH, rtp_auth, sizeof rtp_auth) ||
        rtc_srtp_derive(master_key, master_salt, LABEL_RTP_SALT, set->rtp_salt, SRTP_SALT_SIZE) ||
        rtc_srtp_derive(master_key, master_salt, LABEL_RTCP_ENCRYPTION, rtcp_key,
                        sizeof rtcp_key) ||
        rtc_srtp_derive(master_key, master_salt, LABEL_RTCP_AUTH, rtcp_auth, sizeof rtcp_auth) ||
        rtc_srtp_derive(master_key, master_salt, LABEL_RTCP_SALT, set->rtcp_salt, SRTP_SALT_SIZE) ||
        rtc_aes_setkey_enc(&set->rtp_cipher, rtp_key, 128) ||
        rtc_aes_setkey_enc(&set->rtcp_cipher, rtcp_key, 128) ||
        rtc_hmac_setup(&set->rtp_auth, RTC_HASH_SHA1, rtp_auth, sizeof rtp_auth) ||
        rtc_hmac_setup(&set->rtcp_auth, RTC_HASH_SHA1, rtcp_auth, sizeof rtcp_auth)) {
        rc = -1;
    }
    rtc_secure_zero(rtp_key, sizeof rtp_key);
    rtc_secure_zero(rtcp_key, sizeof rtcp_key);
    rtc_secure_zero(rtp_auth, sizeof rtp_auth);
    rtc_secure_zero(rtcp_auth, sizeof rtcp_auth);
    return rc;
}

RtcSrtp* rtc_srtp_create(const SrtpKeys* keys) {
    if (!keys || keys->local_length < RTC_SRTP_KEY_MATERIAL_SIZE ||
        keys->remote_length < RTC_SRTP_KEY_MATERIAL_SIZE) {
        return NULL;
    }
    RtcSrtp* srtp = (RtcSrtp*)calloc(1, sizeof *srtp);
    if (!srtp) {
        return NULL;
    }
    key_set_init(&srtp->outbound);
    key_set_init(&srtp->inbound);
    rtc_mutex_init(&srtp->outbound_lock);
    rtc_mutex_init(&srtp->inbound_lock);
    if (key_set_derive(&srtp->outbound, keys->local_key_material) != 0 ||
        key_set_derive(&srtp->inbound, keys->remote_key_material) != 0) {
        rtc_srtp_destroy(srtp);
        return NULL;
    }
    return srtp;
}

void rtc_srtp_destroy(RtcSrtp* srtp) {
    if (!srtp) {
        return;
    }
    key_set_free(&srtp->outbound);
    key_set_free(&srtp->inbound);
    rtc_mutex_destroy(&srtp->outbound_lock);
    rtc_mutex_destroy(&srtp->inbound_lock);
    rtc_secure_zero(srtp, sizeof *srtp);
    free(srtp);
}

/* ---- stream slots ---- */

static SrtpRtpStream* rtp_stream_claim(SrtpKeySet* set, uint32_t ssrc) {
    SrtpRtpStream* free_slot = NULL;
    for (int i = 0; i < SRTP_STREAM_SLOTS; ++i) {
        SrtpRtpStream* s = &set->rtp[i];
        if (s->in_use && s->ssrc == ssrc) {
            return s;
        }
        if (!s->in_use && !free_slot) {
            free_slot = s;
        }
    }
    if (free_slot) {
        memset(free_slot, 0, sizeof *free_slot);
        free_slot->in_use = 1;
        free_slot->ssrc = ssrc;
    }
    return free_slot;
}

static SrtpRtcpStream* rtcp_stream_find(SrtpKeySet* set, uint32_t ssrc, int* has_free) {
    *has_free = 0;
    for (int i = 0; i < SRTP_STREAM_SLOTS; ++i) {
        SrtpRtcpStream* s = &set->rtcp[i];
        if (s->in_use && s->ssrc == ssrc) {
            return s;
        }
        if (!s->in_use) {
            *has_free = 1;
        }
    }
    return NULL;
}

static SrtpRtcpStream* rtcp_stream_claim(SrtpKeySet* set, uint32_t ssrc) {
    int has_free = 0;
    SrtpRtcpStream* s = rtcp_stream_find(set, ssrc, &has_free);
    if (s || !has_free) {
        return s;
    }
    for (int i = 0; i < SRTP_STREAM_SLOTS; ++i) {
        if (!set->rtcp[i].in_use) {
            s = &set->rtcp[i];
            memset(s, 0, sizeof *s);
            s->in_use = 1;
            s->ssrc = ssrc;
            return s;
        }
    }
    return NULL;
}

/* ---- packet operations ---- */

/* Counter block: the session salt, the SSRC XORed into bytes 4..7 and the
 * 48-bit packet index into bytes 8..13. */
static int crypt_payload(RtcAes* cipher, const uint8_t salt[SRTP_SALT_SIZE], uint32_t ssrc,
                         uint64_t index, uint8_t* data, size_t length) {
    if (length == 0) {
        return 0;
    }
    uint8_t counter[16];
    uint8_t stream[16];
    memset(counter, 0, sizeof counter);
    memcpy(counter, salt, SRTP_SALT_SIZE);
    counter[4] ^= (uint8_t)(ssrc >> 24);
    counter[5] ^= (uint8_t)(ssrc >> 16);
    counter[6] ^= (uint8_t)(ssrc >> 8);
    counter[7] ^= (uint8_t)ssrc;
    for (int i = 0; i < 6; ++i) {
        counter[8 + i] ^= (uint8_t)(index >> (40 - 8 * i));
    }
    size_t off = 0;
    int rc = rtc_aes_crypt_ctr(cipher, length, &off, counter, stream, data, data);
    rtc_secure_zero(stream, sizeof stream);
    return rc == 0 ? 0 : -1;
}

/* The first 10 bytes of HMAC-SHA1 over data and an optional 4-byte word. */
static int auth_tag(RtcHmac* auth, const uint8_t* data, size_t length, const uint8_t* word,
                    uint8_t tag[RTC_SHA1_SIZE]) {
    if (rtc_hmac_reset(auth) != 0 || rtc_hmac_update(auth, data, length) != 0 ||
        (word && rtc_hmac_update(auth, word, 4) != 0) || rtc_hmac_finish(auth, tag) != 0) {
        return -1;
    }
    return 0;
}

/* Header length of an RTP packet, or 0 when it does not parse. */
static size_t rtp_header_length(const uint8_t* p, size_t length) {
    if (length < 12 || (p[0] & 0xC0) != 0x80) {
        return 0;
    }
    size_t header = 12 + 4u * (p[0] & 0x0F);
    if (p[0] & 0x10) {
        if (header + 4 > length) {
            return 0;
        }
        size_t words = rtc_read_be16(p + header + 2);
        header += 4 + 4 * words;
    }
    return header <= length ? header : 0;
}

/* Roll-over counter guess of RFC 3711 Appendix A; -1 when it would leave
 * the 32-bit range. */
static int estimate_roc(const SrtpRtpStream* s, uint16_t seq, uint32_t* v) {
    int32_t s_l = s->highest_seq;
    int32_t q = seq;
    if (s_l >= 32768) {
        if (q < s_l - 32768) {
            if (s->roc == UINT32_MAX) {
                return -1;
            }
            *v = s->roc + 1;
            return 0;
        }
    } else if (q - s_l > 32768) {
        if (s->roc == 0) {
            return -1;
        }
        *v = s->roc - 1;
        return 0;
    }
    *v = s->roc;
    return 0;
}

static int replayed(uint64_t window, int64_t delta) {
    if (delta < -(SRTP_REPLAY_WINDOW - 1)) {
        return 1;
    }
    return delta <= 0 && ((window >> (unsigned)(-delta)) & 1u);
}

static uint64_t window_after(uint64_t window, int64_t delta) {
    if (delta <= 0) {
        return window | (1ull << (unsigned)(-delta));
    }
    return delta >= SRTP_REPLAY_WINDOW ? 1u : ((window << (unsigned)delta) | 1u);
}

int rtc_srtp_protect(RtcSrtp* srtp, uint8_t* packet, size_t* length, size_t capacity) {
    if (!srtp || !packet || !length || *length < 12 ||
        *length + RTC_SRTP_AUTH_TAG_SIZE > capacity) {
        return -1;
    }
    size_t len = *length;
    size_t header = rtp_header_length(packet, len);
    if (header == 0) {
        return -1;
    }
    uint16_t seq = rtc_read_be16(packet + 2);
    uint32_t ssrc = rtc_read_be32(packet + 8);

    int rc = -1;
    SrtpKeySet* set = &srtp->outbound;
    rtc_mutex_lock(&srtp->outbound_lock);
    SrtpRtpStream* s = rtp_stream_claim(set, ssrc);
    uint32_t v = 0;
    int64_t delta = 0;
    if (!s) {
        goto done;
    }
    if (s->initialised) {
        if (estimate_roc(s, seq, &v) != 0) {
            goto done;
        }
        delta = ((int64_t)v * 65536 + seq) - ((int64_t)s->roc * 65536 + s->highest_seq);
        if (replayed(s->window, delta)) {
            goto done;
        }
    }
    if (crypt_payload(&set->rtp_cipher, set->rtp_salt, ssrc, (uint64_t)v * 65536 + seq,
                      packet + header, len - header) != 0) {
        goto done;
    }
    uint8_t roc_word[4];
    uint8_t tag[RTC_SHA1_SIZE];
    rtc_write_be32(roc_word, v);
    if (auth_tag(&set->rtp_auth, packet, len, roc_word, tag) != 0) {
        rtc_secure_zero(tag, sizeof tag);
        goto done;
    }
    memcpy(packet + len, tag, RTC_SRTP_AUTH_TAG_SIZE);
    rtc_secure_zero(tag, sizeof tag);
    if (!s->initialised) {
        s->highest_seq = seq;
        s->roc = v;
        s->window = 1;
        s->initialised = 1;
    } else {
        s->window = window_after(s->window, delta);
        if (delta > 0) {
            s->highest_seq = seq;
            s->roc = v;
        }
    }
    *length = len + RTC_SRTP_AUTH_TAG_SIZE;
    rc = 0;
done:
    rtc_mutex_unlock(&srtp->outbound_lock);
    return rc;
}

int rtc_srtp_protect_rtcp(RtcSrtp* srtp, uint8_t* packet, size_t* length) {
    if (!srtp || !packet || !length || *length < 8 || *length > RTC_SRTCP_MAX_PLAIN ||
        (packet[0] & 0xC0) != 0x80) {
        return -1;
    }
    size_t len = *length;
    uint32_t ssrc = rtc_read_be32(packet + 4);
    int rc = -1;
    SrtpKeySet* set = &srtp->outbound;
    rtc_mutex_lock(&srtp->outbound_lock);
    SrtpRtcpStream* s = rtcp_stream_claim(set, ssrc);
    if (!s || s->index >= 0x80000000u) {
        goto done;
    }
    if (crypt_payload(&set->rtcp_cipher, set->rtcp_salt, ssrc, s->index, packet + 8, len - 8) !=
        0) {
        goto done;
    }
    rtc_write_be32(packet + len, 0x80000000u | s->index);
    uint8_t tag[RTC_SHA1_SIZE];
    if (auth_tag(&set->rtcp_auth, packet, len + 4, NULL, tag) != 0) {
        rtc_secure_zero(tag, sizeof tag);
        goto done;
    }
    memcpy(packet + len + 4, tag, RTC_SRTP_AUTH_TAG_SIZE);
    rtc_secure_zero(tag, sizeof tag);
    s->index += 1;
    s->initialised = 1;
    *length = len + RTC_SRTCP_TRAILER_SIZE;
    rc = 0;
done:
    rtc_mutex_unlock(&srtp->outbound_lock);
    return rc;
}

int rtc_srtp_unprotect_rtcp(RtcSrtp* srtp, uint8_t* packet, size_t* length) {
    if (!srtp || !packet || !length || *length < 8 + RTC_SRTCP_TRAILER_SIZE ||
        (packet[0] & 0xC0) != 0x80) {
        return -1;
    }
    size_t len = *length;
    uint32_t ssrc = rtc_read_be32(packet + 4);
    uint32_t word = rtc_read_be32(packet + len - RTC_SRTCP_TRAILER_SIZE);
    int encrypted = (word & 0x80000000u) != 0;
    uint32_t index = word & 0x7FFFFFFFu;

    int rc = -1;
    SrtpKeySet* set = &srtp->inbound;
    rtc_mutex_lock(&srtp->inbound_lock);
    int has_free = 0;
    SrtpRtcpStream* s = rtcp_stream_find(set, ssrc, &has_free);
    int64_t delta = 0;
    if (!s && !has_free) {
        goto done;
    }
    if (s && s->initialised) {
        delta = (int64_t)index - (int64_t)s->index;
        if (replayed(s->window, delta)) {
            goto done;
        }
    }
    uint8_t tag[RTC_SHA1_SIZE];
    if (auth_tag(&set->rtcp_auth, packet, len - RTC_SRTP_AUTH_TAG_SIZE, NULL, tag) != 0) {
        rtc_secure_zero(tag, sizeof tag);
        goto done;
    }
    /* Constant time: every byte is compared. */
    uint8_t diff = 0;
    const uint8_t* got = packet + len - RTC_SRTP_AUTH_TAG_SIZE;
    for (int i = 0; i < RTC_SRTP_AUTH_TAG_SIZE; ++i) {
        diff |= (uint8_t)(tag[i] ^ got[i]);
    }
    rtc_secure_zero(tag, sizeof tag);
    if (diff != 0) {
        goto done;
    }
    if (encrypted && crypt_payload(&set->rtcp_cipher, set->rtcp_salt, ssrc, index, packet + 8,
                                   len - RTC_SRTCP_TRAILER_SIZE - 8) != 0) {
        goto done;
    }
    if (!s) {
        s = rtcp_stream_claim(set, ssrc);
        if (!s) {
            goto done;
        }
    }
    if (!s->initialised) {
        s->index = index;
        s->window = 1;
        s->initialised = 1;
    } else {
        s->window = window_after(s->window, delta);
        if (delta > 0) {
            s->index = index;
        }
    }
    *length = len - RTC_SRTCP_TRAILER_SIZE;
    rc = 0;
done:
    rtc_mutex_unlock(&srtp->inbound_lock);
    return rc;
}

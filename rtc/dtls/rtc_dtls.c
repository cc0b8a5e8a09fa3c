/*
 * Runs the server side of a DTLS 1.2 handshake through mbedTLS and then carries application
 * records over the same library context. Setup has to succeed before input is taken. An accepted
 * datagram goes into the ring or into the ClientHello rebuild, and bio_recv hands it to the
 * library from inside the handshake and read calls. Once the library finishes the handshake, the
 * peer's fingerprint, the SRTP profile and the exported secret are checked before SRTP keys are
 * given out. All of this shares one RtcDtls, whose failed flag, once set, makes input, read and
 * write refuse.
 */
#include "rtc/dtls/rtc_dtls.h"

#include <ctype.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <stdlib.h>
#include <string.h>

#include "rtc/crypto/rtc_crypto.h"
#include "rtc/dtls/rtc_dtls_cert.h"
#include "rtc/platform/rtc_bytes.h"
#include "rtc/platform/rtc_platform.h"

/* Type 1, version 2, epoch 2, sequence number 6 and length 2 bytes, so the reassembly finds the
   epoch at offset 3, the sequence number at 5 and the length at 11. */
#define DTLS_RECORD_HEADER 13
/* Type 1, message length 3, message_seq 2, fragment offset 3 and fragment length 3 bytes. */
#define DTLS_HANDSHAKE_HEADER 12
#define DTLS_CONTENT_HANDSHAKE 22
#define DTLS_HANDSHAKE_CLIENT_HELLO 1
#define CLIENT_HELLO_MAX 8192
#define MASTER_SECRET_SIZE 48
/* Two 16-byte keys and two 14-byte salts: 32 + 28 = 60. */
#define SRTP_EXPORT_SIZE 60

/* mbedTLS does not take a ClientHello split into fragments, so the endpoint
 * rebuilds it into one record before the library sees it. */
typedef struct ClientHelloReassembly {
    int complete;
    uint16_t message_seq;
    uint32_t total_length;
    uint64_t lowest_record_seq;
    size_t record_size;
    /* Counts distinct message bytes, not fragment lengths; the bitmap has one bit per byte, so a
       repeated or overlapping fragment adds nothing twice. */
    uint32_t received;
    uint8_t bitmap[CLIENT_HELLO_MAX / 8];
    uint8_t record[DTLS_RECORD_HEADER + DTLS_HANDSHAKE_HEADER + CLIENT_HELLO_MAX];
} ClientHelloReassembly;

typedef struct DtlsDatagram {
    uint8_t data[RTC_DTLS_MAX_DATAGRAM];
    size_t length;
} DtlsDatagram;

/* The handshake retransmission timer. The library arms and reads it from
 * inside the calls that drive the handshake, so it runs on the time the
 * last of those calls was given (now_us). */
typedef struct DtlsTimer {
    int armed;
    uint64_t now_us;
    uint64_t start_us;
    uint32_t intermediate_ms;
    uint32_t final_ms;
} DtlsTimer;

struct RtcDtls {
    mbedtls_pk_context key;
    mbedtls_x509_crt certificate;
    mbedtls_ssl_config config;
    mbedtls_ssl_context ssl;
    DtlsTimer timer;
    char local_fingerprint[RTC_DTLS_FINGERPRINT_SIZE];
    char remote_fingerprint[RTC_DTLS_FINGERPRINT_SIZE];
    int configured; /* config and ssl context set up; done once */
    /* Cleared at the start of every rtc_dtls_setup and set again only when it succeeds, so a
       refused setup leaves the endpoint unusable. */
    int set_up;
    int server_role;
    int handshake_done;
    /* Nothing clears this once it is set, rtc_dtls_setup included. */
    int failed;
    RtcDtlsSendFn send;
    void* send_context;
    DtlsDatagram ring[RTC_DTLS_RING_SLOTS];
    /* Both counters run freely and are reduced modulo the slot count only on access. Equal
       counters mean an empty ring, and the unsigned difference is the number queued even after a
       wrap, because 32 divides 2^32. */
    uint32_t ring_write;
    uint32_t ring_read;
    ClientHelloReassembly* reassembly;
    /* Copy of the one record the library has accepted but not fully sent; pending_length 0 means
       there is none. */
    uint8_t pending[RTC_DTLS_MAX_WRITE];
    size_t pending_length;
    int keys_exported;
    uint8_t master_secret[MASTER_SECRET_SIZE];
    uint8_t randoms[64]; /* client random, then server random */
    mbedtls_tls_prf_types prf_type;
};

/* What the endpoint offers: one suite, one group, one signature algorithm,
 * one SRTP profile. The library keeps pointers to these lists. */
static const int kCipherSuites[] = {MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256, 0};
static const uint16_t kGroups[] = {MBEDTLS_SSL_IANA_TLS_GROUP_SECP256R1,
                                   MBEDTLS_SSL_IANA_TLS_GROUP_NONE};
static const uint16_t kSignatureAlgorithms[] = {MBEDTLS_TLS1_3_SIG_ECDSA_SECP256R1_SHA256,
                                                MBEDTLS_TLS1_3_SIG_NONE};
static const mbedtls_ssl_srtp_profile kSrtpProfiles[] = {MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_80,
                                                         MBEDTLS_TLS_SRTP_UNSET};

static void wipe_master_secret(RtcDtls* d) {
    rtc_secure_zero(d->master_secret, sizeof d->master_secret);
}

/* Clearing keys_exported along with the bytes keeps handshake_step from deriving SRTP keys out of
   a wiped secret. */
static void wipe_export(RtcDtls* d) {
    wipe_master_secret(d);
    rtc_secure_zero(d->randoms, sizeof d->randoms);
    d->keys_exported = 0;
}

static void drop_pending(RtcDtls* d) {
    rtc_secure_zero(d->pending, sizeof d->pending);
    d->pending_length = 0;
}

static void free_reassembly(RtcDtls* d) {
    free(d->reassembly);
    d->reassembly = NULL;
}

/* ---- callbacks given to the library ---- */

static int bio_send(void* ctx, const unsigned char* buf, size_t len) {
    RtcDtls* d = (RtcDtls*)ctx;
    if (!d || !d->send || !d->send_context) {
        return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
    }
    int n = d->send(d->send_context, buf, len);
    /* A failed send is retried on a later step rather than failing the
     * connection. */
    return n < 0 ? MBEDTLS_ERR_SSL_WANT_WRITE : n;
}

/* Gives the library one datagram per call, with the rebuilt ClientHello ahead of the ring. An
   empty ring reports WANT_READ, so the handshake and read calls return instead of blocking. */
static int bio_recv(void* ctx, unsigned char* buf, size_t len) {
    RtcDtls* d = (RtcDtls*)ctx;
    if (d->reassembly && d->reassembly->complete) {
        size_t n = d->reassembly->record_size < len ? d->reassembly->record_size : len;
        memcpy(buf, d->reassembly->record, n);
        free_reassembly(d);
        return (int)n;
    }
    if (d->ring_write == d->ring_read) {
        return MBEDTLS_ERR_SSL_WANT_READ;
    }
    DtlsDatagram* slot = &d->ring[d->ring_read % RTC_DTLS_RING_SLOTS];
    /* A datagram longer than the library's buffer is cut, and its slot is still consumed whole. */
    size_t n = slot->length < len ? slot->length : len;
    memcpy(buf, slot->data, n);
    d->ring_read++;
    return (int)n;
}

/* Called by the library during the handshake. The secret is valid only for the duration of the
   call, so it is copied here and stays until handshake_step has derived the SRTP keys or failed. */
static void export_keys(void* ctx, mbedtls_ssl_key_export_type type, const unsigned char* secret,
                        size_t secret_len, const unsigned char client_random[32],
                        const unsigned char server_random[32], mbedtls_tls_prf_types prf_type) {
    RtcDtls* d = (RtcDtls*)ctx;
    if (type != MBEDTLS_SSL_KEY_EXPORT_TLS12_MASTER_SECRET || secret_len != MASTER_SECRET_SIZE) {
        return;
    }
    memcpy(d->master_secret, secret, MASTER_SECRET_SIZE);
    /* Client random first, then server random: this order is the seed of the key exporter, and
       swapping the halves would give keys the peer does not have. */
    memcpy(d->randoms, client_random, 32);
    memcpy(d->randoms + 32, server_random, 32);
    d->prf_type = prf_type;
    d->keys_exported = 1;
}

/* A final delay of 0 is the library's way of cancelling the timer. */
static void timer_set(void* ctx, uint32_t intermediate_ms, uint32_t final_ms) {
    DtlsTimer* t = &((RtcDtls*)ctx)->timer;
    t->armed = final_ms != 0;
    t->start_us = t->now_us;
    t->intermediate_ms = intermediate_ms;
    t->final_ms = final_ms;
}

/* Answers with the codes mbedTLS expects: -1 cancelled, 0 running, 1 intermediate delay passed, 2
   final delay passed. With delays of 62 and 250 ms, 100,000 us elapsed gives 1 and 250,000 us
   gives 2. */
static int timer_get(void* ctx) {
    const DtlsTimer* t = &((RtcDtls*)ctx)->timer;
    if (!t->armed) {
        return -1;
    }
    /* A time before the start counts as zero elapsed; the plain unsigned subtraction would wrap
       and look like an expired timer. */
    uint64_t elapsed_us = t->now_us > t->start_us ? t->now_us - t->start_us : 0;
    if (elapsed_us >= (uint64_t)t->final_ms * 1000u) {
        return 2;
    }
    return elapsed_us >= (uint64_t)t->intermediate_ms * 1000u ? 1 : 0;
}

/* ---- lifecycle ---- */

RtcDtls* rtc_dtls_create(void) {
    if (rtc_crypto_init() != 0) {
        return NULL;
    }
    RtcDtls* d = (RtcDtls*)calloc(1, sizeof *d);
    if (!d) {
        return NULL;
    }
    /* Every context is initialised before the first step that can fail, so the error path can hand
       a half-built endpoint to rtc_dtls_destroy. */
    mbedtls_pk_init(&d->key);
    mbedtls_x509_crt_init(&d->certificate);
    mbedtls_ssl_config_init(&d->config);
    mbedtls_ssl_init(&d->ssl);
    uint8_t der[RTC_DTLS_CERT_CAPACITY];
    size_t der_length = 0;
    /* The parser keeps its own copy of the DER, so the stack buffer may go away. The fingerprint
       is taken over that copy, the same bytes the peer receives and hashes. */
    if (rtc_dtls_make_certificate(&d->key, der, &der_length) != 0 ||
        mbedtls_x509_crt_parse_der(&d->certificate, der, der_length) != 0 ||
        rtc_dtls_fingerprint(d->certificate.raw.p, d->certificate.raw.len, d->local_fingerprint) !=
            0) {
        rtc_dtls_destroy(d);
        return NULL;
    }
    return d;
}

void rtc_dtls_destroy(RtcDtls* d) {
    if (!d) {
        return;
    }
    wipe_export(d);
    drop_pending(d);
    free_reassembly(d);
    /* Freed from user to used: the ssl context points to the config, and the config points to the
       certificate and key. */
    mbedtls_ssl_free(&d->ssl);
    mbedtls_ssl_config_free(&d->config);
    mbedtls_x509_crt_free(&d->certificate);
    mbedtls_pk_free(&d->key); /* zeroizes the private key */
    rtc_secure_zero(d, sizeof *d);
    free(d);
}

const char* rtc_dtls_local_fingerprint(const RtcDtls* d) {
    return d ? d->local_fingerprint : "";
}

/* Runs until it has succeeded once per endpoint. The config keeps pointers to the certificate and
   key in d, and the callbacks get d itself, so the endpoint must stay at one address. */
static int configure(RtcDtls* d) {
    mbedtls_ssl_config* c = &d->config;
    if (mbedtls_ssl_config_defaults(c, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_DATAGRAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) != 0) {
        return -1;
    }
    /* Equal minimum and maximum pin the version to 1.2, whose master secret is the only export
       that export_keys accepts. */
    mbedtls_ssl_conf_min_tls_version(c, MBEDTLS_SSL_VERSION_TLS1_2);
    mbedtls_ssl_conf_max_tls_version(c, MBEDTLS_SSL_VERSION_TLS1_2);
    mbedtls_ssl_conf_rng(c, rtc_random_bytes, NULL);
    /* The remote certificate is self-signed: it is requested and parsed,
     * and its fingerprint, checked against the offer, replaces chain
     * validation. */
    mbedtls_ssl_conf_authmode(c, MBEDTLS_SSL_VERIFY_OPTIONAL);
    /* Milliseconds: the first retransmission comes after 250, and the wait doubles on each further
       one up to 16,000. */
    mbedtls_ssl_conf_handshake_timeout(c, 250, 16000);
    if (mbedtls_ssl_conf_own_cert(c, &d->certificate, &d->key) != 0 ||
        mbedtls_ssl_conf_dtls_srtp_protection_profiles(c, kSrtpProfiles) != 0) {
        return -1;
    }
    mbedtls_ssl_conf_ciphersuites(c, kCipherSuites);
    mbedtls_ssl_conf_groups(c, kGroups);
    mbedtls_ssl_conf_sig_algs(c, kSignatureAlgorithms);
    /* Datagrams reach the endpoint only from the ICE-verified path, so no
     * HelloVerifyRequest round: the cookie callbacks are switched off. */
    mbedtls_ssl_conf_dtls_cookies(c, NULL, NULL, NULL);
    mbedtls_ssl_conf_dtls_anti_replay(c, MBEDTLS_SSL_ANTI_REPLAY_ENABLED);
    if (mbedtls_ssl_setup(&d->ssl, c) != 0) {
        return -1;
    }
    /* Makes the library split its own handshake flights into datagrams of at most this size. */
    mbedtls_ssl_set_mtu(&d->ssl, RTC_DTLS_MTU);
    mbedtls_ssl_set_bio(&d->ssl, d, bio_send, bio_recv, NULL);
    mbedtls_ssl_set_timer_cb(&d->ssl, d, timer_set, timer_get);
    mbedtls_ssl_set_export_keys_cb(&d->ssl, export_keys, d);
    return 0;
}

int rtc_dtls_setup(RtcDtls* d, int server_role, const char* remote_fingerprint, RtcDtlsSendFn send,
                   void* send_context) {
    if (!d) {
        return -1;
    }
    /* State of an earlier setup is dropped before the role is checked, so even a call that returns
       -1 has cleared the keys, the pending record and the expected fingerprint. */
    d->handshake_done = 0;
    d->set_up = 0;
    wipe_export(d);
    drop_pending(d);
    free_reassembly(d);
    memset(d->remote_fingerprint, 0, sizeof d->remote_fingerprint);
    if (!server_role) {
        return -1;
    }
    d->server_role = 1;
    d->send = send;
    d->send_context = send_context;
    if (remote_fingerprint) {
        /* Upper case matches the output of rtc_dtls_fingerprint, which lets handshake_step use a
           plain strcmp. At most 95 characters are copied, so the zeroed last byte always
           terminates the string. */
        for (size_t i = 0; i < RTC_DTLS_FINGERPRINT_SIZE - 1 && remote_fingerprint[i]; ++i) {
            d->remote_fingerprint[i] = (char)toupper((unsigned char)remote_fingerprint[i]);
        }
    }
    if (!d->configured) {
        if (configure(d) != 0) {
            return -1;
        }
        d->configured = 1;
    }
    d->set_up = 1;
    return 0;
}

/* ---- ClientHello reassembly ---- */

/* What the reassembly did with a datagram. */
enum {
    HELLO_PASS,     /* not a fragmented ClientHello: the datagram goes on */
    HELLO_ABSORBED, /* a fragment kept (or dropped) */
    HELLO_REBUILT   /* a whole ClientHello is rebuilt and waits for the library */
};

/* Walks the records of a datagram and the handshake messages in each. Only unencrypted handshake
   records (epoch 0) are looked at; the first record of another kind, or one running past the
   datagram, ends the walk with the result so far. */
static int reassemble_client_hello(RtcDtls* d, const uint8_t* p, size_t len) {
    if (!d->server_role || d->handshake_done || len < DTLS_RECORD_HEADER + DTLS_HANDSHAKE_HEADER) {
        return HELLO_PASS;
    }
    int result = HELLO_PASS;
    size_t off = 0;
    while (off + DTLS_RECORD_HEADER <= len) {
        const uint8_t* rec = p + off;
        uint16_t epoch = rtc_read_be16(rec + 3);
        size_t rlen = rtc_read_be16(rec + 11);
        if (off + DTLS_RECORD_HEADER + rlen > len || rec[0] != DTLS_CONTENT_HANDSHAKE ||
            epoch != 0 || rlen < DTLS_HANDSHAKE_HEADER) {
            break;
        }
        uint64_t record_seq = rtc_read_be48(rec + 5);
        const uint8_t* body = rec + DTLS_RECORD_HEADER;
        size_t boff = 0;
        while (boff + DTLS_HANDSHAKE_HEADER <= rlen) {
            const uint8_t* h = body + boff;
            uint32_t total = rtc_read_be24(h + 1);
            uint16_t message_seq = rtc_read_be16(h + 4);
            uint32_t frag_off = rtc_read_be24(h + 6);
            uint32_t frag_len = rtc_read_be24(h + 9);
            if (h[0] != DTLS_HANDSHAKE_CLIENT_HELLO) {
                return result;
            }
            if (frag_off == 0 && frag_len == total) {
                return result; /* whole: the library takes it as it is */
            }
            /* The last two tests keep the read inside this record and the write inside the message
               buffer. With a total of 1,500, offset 1,400 and length 200 end at 1,600 and the
               fragment is dropped, leaving an existing rebuild untouched. */
            if (total == 0 || total > CLIENT_HELLO_MAX ||
                boff + DTLS_HANDSHAKE_HEADER + frag_len > rlen ||
                (uint64_t)frag_off + frag_len > total) {
                return HELLO_ABSORBED;
            }
            ClientHelloReassembly* r = d->reassembly;
            if (!r) {
                r = d->reassembly = (ClientHelloReassembly*)calloc(1, sizeof *r);
                if (!r) {
                    return HELLO_ABSORBED;
                }
                r->message_seq = message_seq;
                r->total_length = total;
                /* Fragments may arrive out of order, so the smallest record number seen is kept:
                   records 5, 3, 4 leave 3. */
                r->lowest_record_seq = record_seq;
            } else if (r->complete || r->message_seq != message_seq || r->total_length != total) {
                memset(r, 0, sizeof *r);
                r->message_seq = message_seq;
                r->total_length = total;
                r->lowest_record_seq = record_seq;
            } else if (record_seq < r->lowest_record_seq) {
                r->lowest_record_seq = record_seq;
            }
            uint8_t* message = r->record + DTLS_RECORD_HEADER + DTLS_HANDSHAKE_HEADER;
            const uint8_t* fragment = h + DTLS_HANDSHAKE_HEADER;
            memcpy(message + frag_off, fragment, frag_len);
            /* With a total of 1,500, bytes 0 to 999 bring received to 1,000; a second fragment
               covering 900 to 1,499 adds only the 500 new ones, which completes the message. */
            for (uint32_t i = frag_off; i < frag_off + frag_len; ++i) {
                uint8_t bit = (uint8_t)(1u << (i & 7));
                if (!(r->bitmap[i >> 3] & bit)) {
                    r->bitmap[i >> 3] |= bit;
                    r->received++;
                }
            }
            if (r->received == total) {
                uint8_t* out = r->record;
                /* Type, version and epoch come from the record that completed the message; the
                   sequence number and length are then replaced. */
                memcpy(out, rec, DTLS_RECORD_HEADER);
                rtc_write_be48(out + 5, r->lowest_record_seq);
                /* A total of 1,500 gives 1,512, or 0x05E8, stored as 05 E8. The limit of 8,192
                   plus 12 fits the 16-bit field. */
                out[11] = (uint8_t)((total + DTLS_HANDSHAKE_HEADER) >> 8);
                out[12] = (uint8_t)(total + DTLS_HANDSHAKE_HEADER);
                uint8_t* hs = out + DTLS_RECORD_HEADER;
                hs[0] = DTLS_HANDSHAKE_CLIENT_HELLO;
                rtc_write_be24(hs + 1, total);
                hs[4] = (uint8_t)(message_seq >> 8);
                hs[5] = (uint8_t)message_seq;
                /* Offset 0 and a fragment length equal to the total mark the message as
                   unfragmented. */
                rtc_write_be24(hs + 6, 0);
                rtc_write_be24(hs + 9, total);
                r->record_size = total + DTLS_RECORD_HEADER + DTLS_HANDSHAKE_HEADER;
                r->complete = 1;
                return HELLO_REBUILT;
            }
            result = HELLO_ABSORBED;
            boff += DTLS_HANDSHAKE_HEADER + frag_len;
        }
        off += DTLS_RECORD_HEADER + rlen;
    }
    return result;
}

/* ---- handshake ---- */

static int derive_srtp_keys(RtcDtls* d, SrtpKeys* keys_out) {
    if (d->prf_type != MBEDTLS_SSL_TLS_PRF_SHA256) {
        return MBEDTLS_ERR_SSL_FEATURE_UNAVAILABLE;
    }
    uint8_t material[SRTP_EXPORT_SIZE];
    int rc = mbedtls_ssl_tls_prf(d->prf_type, d->master_secret, MASTER_SECRET_SIZE,
                                 "EXTRACTOR-dtls_srtp", d->randoms, sizeof d->randoms, material,
                                 sizeof material);
    if (rc == 0 && keys_out) {
        /* client key, server key, client salt, server salt (RFC 5764). */
        const uint8_t* client_key = material;
        const uint8_t* server_key = material + 16;
        const uint8_t* client_salt = material + 32;
        const uint8_t* server_salt = material + 46;
        const uint8_t* local_key = d->server_role ? server_key : client_key;
        const uint8_t* local_salt = d->server_role ? server_salt : client_salt;
        const uint8_t* remote_key = d->server_role ? client_key : server_key;
        const uint8_t* remote_salt = d->server_role ? client_salt : server_salt;
        memset(keys_out, 0, sizeof *keys_out);
        keys_out->profile = RTC_SRTP_PROFILE_AES128_CM_SHA1_80;
        memcpy(keys_out->local_key_material, local_key, 16);
        memcpy(keys_out->local_key_material + 16, local_salt, 14);
        keys_out->local_length = RTC_SRTP_KEY_MATERIAL_SIZE;
        memcpy(keys_out->remote_key_material, remote_key, 16);
        memcpy(keys_out->remote_key_material + 16, remote_salt, 14);
        keys_out->remote_length = RTC_SRTP_KEY_MATERIAL_SIZE;
    }
    /* The raw material holds both directions' keys, so it is wiped on success and failure alike. */
    rtc_secure_zero(material, sizeof material);
    return rc;
}

static int handshake_step(RtcDtls* d, SrtpKeys* keys_out) {
    if (!d->set_up || d->failed) {
        return RTC_DTLS_ERR;
    }
    if (d->handshake_done) {
        return RTC_DTLS_PENDING;
    }
    /* Advances as far as the queued input allows, calling the bio, timer and export callbacks on
       the way. */
    int r = mbedtls_ssl_handshake(&d->ssl);
    if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
        return RTC_DTLS_PENDING;
    }
    int result = 0;
    if (r != 0) {
        result = RTC_DTLS_ERR_TLS;
    } else {
        const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&d->ssl);
        char fingerprint[RTC_DTLS_FINGERPRINT_SIZE];
        mbedtls_dtls_srtp_info srtp;
        /* With optional verification the library can finish a handshake in which the client sent
           no certificate, so its absence has to be caught here. */
        if (!peer) {
            result = RTC_DTLS_ERR_NO_CERT;
        } else if (rtc_dtls_fingerprint(peer->raw.p, peer->raw.len, fingerprint) != 0 ||
                   d->remote_fingerprint[0] == '\0' ||
                   strcmp(fingerprint, d->remote_fingerprint) != 0) {
            /* The comma expression first has the library fill srtp; only then is the chosen
               profile read. */
            result = RTC_DTLS_ERR_FINGERPRINT;
        } else if (mbedtls_ssl_get_dtls_srtp_negotiation_result(&d->ssl, &srtp),
                   srtp.MBEDTLS_PRIVATE(chosen_dtls_srtp_profile) !=
                       MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_80) {
            result = RTC_DTLS_ERR_PROFILE;
        } else if (!d->keys_exported) {
            result = RTC_DTLS_ERR_NO_KEYS;
        } else {
            int rc = derive_srtp_keys(d, keys_out);
            /* The secret is not needed after the derivation, whether that worked or not. */
            wipe_export(d);
            if (rc != 0) {
                result = RTC_DTLS_ERR_KEY_DERIVATION;
            }
        }
    }
    if (result != 0) {
        d->failed = 1;
        wipe_export(d);
        if (keys_out) {
            /* A caller never sees key bytes next to an error result. */
            rtc_secure_zero(keys_out, sizeof *keys_out);
        }
        return result;
    }
    d->handshake_done = 1;
    return RTC_DTLS_CONNECTED;
}

int rtc_dtls_input(RtcDtls* d, const uint8_t* datagram, size_t length, uint64_t now_us,
                   SrtpKeys* keys_out) {
    if (!d || !datagram || !d->set_up || d->failed) {
        return RTC_DTLS_ERR;
    }
    /* Set before any library call, because timer_set and timer_get take this as the current time.
       Even a datagram ignored for its length moves the time on. */
    d->timer.now_us = now_us;
    if (length == 0 || length > RTC_DTLS_MAX_DATAGRAM) {
        return RTC_DTLS_PENDING;
    }
    int r = reassemble_client_hello(d, datagram, length);
    if (r == HELLO_ABSORBED) {
        return RTC_DTLS_PENDING;
    }
    if (r != HELLO_REBUILT) {
        /* With ring_write 35 and ring_read 3 the ring holds 32; ring_read moves to 4, and the new
           datagram goes into slot 35 % 32 = 3, the one just given up. */
        if (d->ring_write - d->ring_read >= RTC_DTLS_RING_SLOTS) {
            d->ring_read++; /* a full ring drops its oldest datagram */
        }
        DtlsDatagram* slot = &d->ring[d->ring_write % RTC_DTLS_RING_SLOTS];
        memcpy(slot->data, datagram, length);
        slot->length = length;
        d->ring_write++;
        /* After the handshake the datagram is only queued; it is decrypted when rtc_dtls_read
           makes the library fetch it. */
        if (d->handshake_done) {
            return RTC_DTLS_DATA;
        }
    }
    return handshake_step(d, keys_out);
}

int rtc_dtls_on_timer(RtcDtls* d, uint64_t now_us, SrtpKeys* keys_out) {
    if (!d || !d->set_up || d->handshake_done || d->failed) {
        return RTC_DTLS_PENDING;
    }
    d->timer.now_us = now_us;
    /* Before the first ClientHello the timer is unarmed and this returns at once. When the final
       delay has passed, the handshake call sees the same expiry through timer_get and resends the
       last flight. */
    if (timer_get(d) != 2) { /* mbedTLS's "final delay expired" */
        return RTC_DTLS_PENDING;
    }
    return handshake_step(d, keys_out);
}

int rtc_dtls_has_input(const RtcDtls* d) {
    return d && d->ring_write != d->ring_read;
}

static void fail_connection(RtcDtls* d) {
    d->failed = 1;
    d->handshake_done = 0;
}

/* The caller's buffer size is assumed, not passed: the library may write up to
   RTC_DTLS_READ_BUFFER bytes. */
int rtc_dtls_read(RtcDtls* d, uint8_t* buffer) {
    if (!d || !buffer || !d->set_up || !d->handshake_done || d->failed) {
        return -1;
    }
    int r = mbedtls_ssl_read(&d->ssl, buffer, RTC_DTLS_READ_BUFFER);
    if (r > 0) {
        return r;
    }
    if (r == 0 || r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
        return 0;
    }
    /* A close by the peer also marks the endpoint failed, so RTC_DTLS_CLOSED is returned once and
       later reads give -1. */
    fail_connection(d);
    return r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY ? RTC_DTLS_CLOSED : RTC_DTLS_ERR_READ;
}

int rtc_dtls_flush(RtcDtls* d) {
    if (!d) {
        return -1;
    }
    if (d->pending_length == 0) {
        return 1;
    }
    /* Written again only while the library still holds unsent output for
     * it; otherwise it already went out. */
    if (d->ssl.MBEDTLS_PRIVATE(out_left) == 0) {
        drop_pending(d);
        return 1;
    }
    /* While output is left over, a repeated write with the same data sends the record already
       encrypted. With nothing left over it would encrypt and send the data a second time, hence
       the out_left check above. */
    int r = mbedtls_ssl_write(&d->ssl, d->pending, d->pending_length);
    if (r >= 0) {
        d->pending_length = 0;
        return 1;
    }
    if (r == MBEDTLS_ERR_SSL_WANT_WRITE || r == MBEDTLS_ERR_SSL_WANT_READ) {
        return 0;
    }
    drop_pending(d);
    fail_connection(d);
    return -1;
}

int rtc_dtls_write(RtcDtls* d, const uint8_t* packet, size_t length) {
    if (!d || !packet || !d->set_up || !d->handshake_done || d->failed || length == 0 ||
        length > RTC_DTLS_MAX_WRITE) {
        return -1;
    }
    int max_payload = mbedtls_ssl_get_max_out_record_payload(&d->ssl);
    /* The MTU also limits a record's payload, so a length within RTC_DTLS_MAX_WRITE can still be
       refused here. The connection stays usable. */
    if (max_payload < 0 || length > (size_t)max_payload) {
        return -1;
    }
    if (d->pending_length > 0) {
        /* The older record has to leave first because there is a single pending slot. A result of
           0 or -1 means the new packet was not taken. */
        int f = rtc_dtls_flush(d);
        if (f != 1) {
            return f;
        }
    }
    memcpy(d->pending, packet, length);
    d->pending_length = length;
    int r = mbedtls_ssl_write(&d->ssl, d->pending, length);
    if (r >= 0) {
        d->pending_length = 0;
        return r;
    }
    if (r == MBEDTLS_ERR_SSL_WANT_WRITE || r == MBEDTLS_ERR_SSL_WANT_READ) {
        /* The library has the record and the copy stays in pending, so the caller must treat the
           packet as accepted and not write it again. */
        return (int)length;
    }
    drop_pending(d);
    /* Rejected arguments concern this packet alone; other errors end the connection. */
    if (r != MBEDTLS_ERR_SSL_BAD_INPUT_DATA) {
        fail_connection(d);
    }
    return -1;
}

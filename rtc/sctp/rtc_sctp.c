/* SCTP association: packets, checksum, set-up, shutdown, abort and the
 * control timers. The data path is in rtc_sctp_data.c. */
#include "rtc/sctp/rtc_sctp.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "rtc/crypto/rtc_crypto.h"
#include "rtc/platform/rtc_bytes.h"
#include "rtc/sctp/rtc_sctp_internal.h"

#define SCTP_FALLBACK_TAG 0x4C565801u
#define SCTP_COOKIE_MAGIC 0x4C565831u /* "LVX1" */
#define SCTP_PARAM_STATE_COOKIE 7
#define SCTP_PARAM_FORWARD_TSN 0xC000
#define SCTP_MAX_HEARTBEAT 1108
#define SCTP_ABORT_FLAG_T 0x01

/* ---- CRC-32C ---- */

static uint32_t crc_table[256];
/* The table is shared by all associations, which may run on different threads, so its construction
   goes through pthread_once. */
static pthread_once_t crc_once = PTHREAD_ONCE_INIT;

/* Each entry is the effect of one byte after eight shifts, low bit first, with the bit-reversed
   CRC-32C polynomial. Entry 128, for example, shifts down to 1 in seven steps and the eighth turns
   it into 0x82F63B78. */
static void crc_build_table(void) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        }
        crc_table[i] = c;
    }
}

/* Neither the starting value nor the final inversion is applied here, so that rtc_crc32c can chain
   several runs into one sum. */
static uint32_t crc_update(uint32_t crc, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

uint32_t rtc_crc32c(const uint8_t* packet, size_t length) {
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    pthread_once(&crc_once, crc_build_table);
    /* Input shorter than the common header has no whole checksum field to blank and is summed as
       it stands. Null sums no bytes at all and gives 0. */
    if (!packet || length < SCTP_HEADER) {
        return crc_update(0xFFFFFFFFu, packet ? packet : zeros, packet ? length : 0) ^ 0xFFFFFFFFu;
    }
    /* Bytes 8 to 11 are the checksum field. Four zeros are fed in their place, so the sender and
       the receiver get the same sum whatever the field holds at the time. */
    uint32_t crc = crc_update(0xFFFFFFFFu, packet, 8);
    crc = crc_update(crc, zeros, 4);
    crc = crc_update(crc, packet + SCTP_HEADER, length - SCTP_HEADER);
    return crc ^ 0xFFFFFFFFu;
}

/* ---- packets ---- */

void rtc_sctp_chunk_header(uint8_t* p, uint8_t type, uint8_t flags, uint16_t length) {
    p[0] = type;
    p[1] = flags;
    rtc_write_be16(p + 2, length);
}

/* Finishes the chunk that the caller has already built in the association's one packet buffer,
   then hands the packet to the send callback and returns its result. Because the buffer is shared,
   a chunk must be emitted before the next one is begun. */
int rtc_sctp_emit(RtcSctp* s, uint32_t tag, size_t chunk_length) {
    /* Chunks are padded to four bytes on the wire while their length field keeps the unpadded
       size: a chunk of 17 bytes takes 20. */
    size_t padded = (chunk_length + 3) & ~(size_t)3;
    size_t total = SCTP_HEADER + padded;
    if (total > RTC_SCTP_MAX_PACKET) {
        return -1;
    }
    uint8_t* p = s->packet;
    /* The buffer still holds bytes of earlier packets, so the padding has to be cleared. */
    memset(p + SCTP_HEADER + chunk_length, 0, padded - chunk_length);
    rtc_write_be16(p, s->config.local_port);
    rtc_write_be16(p + 2, s->config.remote_port);
    rtc_write_be32(p + 4, tag);
    rtc_write_le32(p + 8, 0);
    /* The sum covers ports, tag, chunk and padding, so it is written last. */
    rtc_write_le32(p + 8, rtc_crc32c(p, total));
    return s->config.send_packet(s->config.user, p, total);
}

static int send_empty_chunk(RtcSctp* s, uint8_t type, uint32_t tag) {
    rtc_sctp_chunk_header(sctp_chunk_buffer(s), type, 0, 4);
    return rtc_sctp_emit(s, tag, 4);
}

/* INIT and INIT ACK share this layout. The tag announced here is the one the peer must put in the
   header of its later packets, and the TSN is that of our first DATA chunk. */
static void write_init_fields(RtcSctp* s, uint8_t* c) {
    rtc_write_be32(c + 4, s->local_tag);
    rtc_write_be32(c + 8, SCTP_DEFAULT_RWND);
    rtc_write_be16(c + 12, RTC_SCTP_STREAMS);
    rtc_write_be16(c + 14, RTC_SCTP_STREAMS);
    rtc_write_be32(c + 16, s->local_initial_tsn);
}

static void send_init(RtcSctp* s) {
    uint8_t* c = sctp_chunk_buffer(s);
    rtc_sctp_chunk_header(c, SCTP_CHUNK_INIT, 0, 24);
    write_init_fields(s, c);
    rtc_write_be16(c + 20, SCTP_PARAM_FORWARD_TSN);
    rtc_write_be16(c + 22, 4);
    /* The header tag is 0 because the peer's tag is not known yet; handle_init insists on that
       value. The 24 bytes are 20 of fixed fields and an empty four-byte parameter. */
    rtc_sctp_emit(s, 0, 24);
}

static void send_cookie_echo(RtcSctp* s) {
    uint8_t* c = sctp_chunk_buffer(s);
    rtc_sctp_chunk_header(c, SCTP_CHUNK_COOKIE_ECHO, 0, (uint16_t)(4 + s->cookie_length));
    /* The cookie goes back byte for byte as the peer issued it. It stays stored so that T1 can
       send it again. */
    memcpy(c + 4, s->cookie, s->cookie_length);
    rtc_sctp_emit(s, s->peer_tag, 4 + s->cookie_length);
}

/* One timer serves both set-up steps; rtc_sctp_on_timer looks at the state to decide whether INIT
   or COOKIE ECHO is repeated. */
static void start_t1(RtcSctp* s, uint64_t now_us) {
    s->t1_running = 1;
    s->t1_deadline_us = now_us + s->rto_us;
}

/* Stops all three timers, and clears the flags that other threads read, so that rtc_sctp_send
   starts to answer RTC_SCTP_ERR_NO_CHANNEL. */
static void close_association(RtcSctp* s) {
    s->state = SCTP_CLOSED;
    s->t1_running = 0;
    s->t3_running = 0;
    s->sack_pending = 0;
    atomic_store(&s->established, 0);
    atomic_store(&s->channel_open, 0);
}

/* ---- state cookie ---- */

static void cookie_mac(const RtcSctp* s, const uint8_t* cookie, uint8_t mac[RTC_SHA256_SIZE]) {
    /* The 32 bytes covered hold every field that handle_cookie_echo reads back. */
    if (rtc_hmac_sha256(s->cookie_secret, sizeof s->cookie_secret, cookie, 32, mac) != 0) {
        /* A failed HMAC must not verify anything. */
        rtc_random_bytes(NULL, mac, RTC_SHA256_SIZE);
    }
}

/* Collects the differences of all bytes before deciding, so that the time taken does not tell
   where the first mismatch lies. */
static int constant_time_equal(const uint8_t* a, const uint8_t* b, size_t n) {
    uint8_t diff = 0;
    for (size_t i = 0; i < n; i++) {
        diff |= (uint8_t)(a[i] ^ b[i]);
    }
    return diff == 0;
}

/* Answers an INIT without storing anything about the peer. What must be remembered travels in the
   cookie and is taken up only when handle_cookie_echo gets it back intact. */
static int handle_init(RtcSctp* s, uint32_t tag, const uint8_t* chunk, size_t length,
                       uint64_t now_us) {
    if (tag != 0 || length < 20) {
        return RTC_SCTP_ERR_REFUSED;
    }
    uint32_t initiate_tag = rtc_read_be32(chunk + 4);
    /* Zero is the header tag of an INIT, so it cannot serve as a peer's tag. */
    if (initiate_tag == 0) {
        return RTC_SCTP_ERR_REFUSED;
    }
    uint8_t* c = sctp_chunk_buffer(s);
    /* The 76 bytes are 20 of fixed fields, a four-byte parameter header, a 48-byte cookie and the
       four-byte FORWARD-TSN parameter at offset 72. */
    rtc_sctp_chunk_header(c, SCTP_CHUNK_INIT_ACK, 0, 76);
    write_init_fields(s, c);
    rtc_write_be16(c + 20, SCTP_PARAM_STATE_COOKIE);
    rtc_write_be16(c + 22, 4 + SCTP_COOKIE_SIZE);
    uint8_t* cookie = c + 24;
    /* Cookie layout: magic, our tag, the peer's tag, our first TSN, the peer's first TSN, the
       peer's window, the creation time in eight bytes, then 16 bytes of MAC. */
    rtc_write_be32(cookie, SCTP_COOKIE_MAGIC);
    rtc_write_be32(cookie + 4, s->local_tag);
    rtc_write_be32(cookie + 8, initiate_tag);
    rtc_write_be32(cookie + 12, s->local_initial_tsn);
    rtc_write_be32(cookie + 16, rtc_read_be32(chunk + 16));
    rtc_write_be32(cookie + 20, rtc_read_be32(chunk + 8));
    rtc_write_be64(cookie + 24, now_us);
    uint8_t mac[RTC_SHA256_SIZE];
    cookie_mac(s, cookie, mac);
    /* Only the first half of the MAC is sent, and handle_cookie_echo compares the same 16 bytes. */
    memcpy(cookie + 32, mac, 16);
    rtc_secure_zero(mac, sizeof mac);
    rtc_write_be16(c + 72, SCTP_PARAM_FORWARD_TSN);
    rtc_write_be16(c + 74, 4);
    /* The tag comes from the received chunk, since peer_tag is still unset at this point. */
    rtc_sctp_emit(s, initiate_tag, 76);
    return 0;
}

static int handle_init_ack(RtcSctp* s, uint32_t tag, const uint8_t* chunk, size_t length,
                           uint64_t now_us) {
    if (tag != s->local_tag || length < 20) {
        return RTC_SCTP_ERR_REFUSED;
    }
    /* A late or repeated INIT ACK is ignored, so it cannot replace the tag and TSN already taken. */
    if (s->state != SCTP_COOKIE_WAIT) {
        return 0;
    }
    uint32_t initiate_tag = rtc_read_be32(chunk + 4);
    if (initiate_tag == 0) {
        return RTC_SCTP_ERR_REFUSED;
    }
    /* Walks the parameters behind the fixed fields until a usable cookie turns up. If none does,
       the state stays as it is and T1 sends the INIT again. */
    size_t off = 20;
    while (off + 4 <= length) {
        uint16_t type = rtc_read_be16(chunk + off);
        uint16_t plen = rtc_read_be16(chunk + off + 2);
        /* A length below 4 could keep the walk from advancing, and one beyond the remaining bytes
           would read past the chunk. */
        if (plen < 4 || plen > length - off) {
            break;
        }
        if (type == SCTP_PARAM_STATE_COOKIE && plen >= 5 && plen <= 4 + SCTP_COOKIE_STORE) {
            uint32_t rwnd = rtc_read_be32(chunk + 8);
            s->peer_tag = initiate_tag;
            /* The value is the last TSN counted as received, one before the peer's first: with an
               initial TSN of 1000 it becomes 999, and the first DATA chunk is then exactly one
               ahead. */
            s->cumulative_tsn = rtc_read_be32(chunk + 16) - 1;
            s->receive_base_known = 1;
            s->peer_rwnd = rwnd ? rwnd : SCTP_DEFAULT_RWND;
            s->cookie_length = plen - 4u;
            memcpy(s->cookie, chunk + off + 4, s->cookie_length);
            s->state = SCTP_COOKIE_ECHOED;
            send_cookie_echo(s);
            start_t1(s, now_us);
            return 0;
        }
        /* Parameters are padded like chunks, so one of length 5 moves the offset by 8. */
        off += ((size_t)plen + 3) & ~(size_t)3;
    }
    return 0;
}

static int handle_cookie_echo(RtcSctp* s, uint32_t tag, const uint8_t* chunk, size_t length,
                              uint64_t now_us) {
    if (tag != s->local_tag || length != 4 + SCTP_COOKIE_SIZE) {
        return RTC_SCTP_ERR_REFUSED;
    }
    const uint8_t* cookie = chunk + 4;
    /* These comparisons come before the HMAC and drop cookies that belong to another association. */
    if (rtc_read_be32(cookie) != SCTP_COOKIE_MAGIC || rtc_read_be32(cookie + 4) != s->local_tag) {
        return RTC_SCTP_ERR_REFUSED;
    }
    uint8_t mac[RTC_SHA256_SIZE];
    cookie_mac(s, cookie, mac);
    int genuine = constant_time_equal(mac, cookie + 32, 16);
    rtc_secure_zero(mac, sizeof mac);
    if (!genuine) {
        return RTC_SCTP_ERR_REFUSED;
    }
    uint64_t created = rtc_read_be64(cookie + 24);
    /* The first test also keeps the subtraction from wrapping when the creation time lies ahead of
       the clock. */
    if (created > now_us || now_us - created > SCTP_COOKIE_LIFETIME_US) {
        return RTC_SCTP_ERR_REFUSED;
    }
    /* A repeated COOKIE ECHO, as when our acknowledgement was lost, is acknowledged again but must
       not reset the TSN and window of a running association. */
    if (s->state != SCTP_ESTABLISHED) {
        uint32_t rwnd = rtc_read_be32(cookie + 20);
        s->peer_tag = rtc_read_be32(cookie + 8);
        s->cumulative_tsn = rtc_read_be32(cookie + 16) - 1;
        s->receive_base_known = 1;
        s->peer_rwnd = rwnd ? rwnd : SCTP_DEFAULT_RWND;
        s->state = SCTP_ESTABLISHED;
        s->t1_running = 0;
        atomic_store(&s->established, 1);
    }
    /* Goes out ahead of any data the pump sends, so the peer can finish set-up first. */
    send_empty_chunk(s, SCTP_CHUNK_COOKIE_ACK, s->peer_tag);
    rtc_sctp_pump(s, now_us);
    return 0;
}

/* Returns the peer's chunk with only the type and flags changed, so the contents come back as
   sent. Oversized heartbeats are skipped without refusing the rest of the packet. */
static int handle_heartbeat(RtcSctp* s, const uint8_t* chunk, size_t length) {
    if (length > SCTP_MAX_HEARTBEAT) {
        return 0;
    }
    uint8_t* c = sctp_chunk_buffer(s);
    memcpy(c, chunk, length);
    c[0] = SCTP_CHUNK_HEARTBEAT_ACK;
    c[1] = 0;
    rtc_sctp_emit(s, s->peer_tag, length);
    return 0;
}

/* An ABORT counts only with our own tag, or with the T bit and the peer's
 * tag, so that a stray or forged packet cannot tear the association down. */
static int abort_is_genuine(const RtcSctp* s, uint32_t tag, uint8_t flags) {
    if (flags & SCTP_ABORT_FLAG_T) {
        /* With the T bit the peer reflects the tag it saw in our packets. A peer_tag of 0 means
           none is known yet and must not match. */
        return s->peer_tag != 0 && tag == s->peer_tag;
    }
    return tag == s->local_tag;
}

/* 1: stop the walk without error; 0: go on; negative: refuse the packet. */
static int handle_chunk(RtcSctp* s, uint32_t tag, const uint8_t* chunk, size_t length,
                        uint64_t now_us) {
    /* Set-up chunks get the raw tag because their rules differ: INIT carries 0, while the other
       chunks are held to our own tag, or for ABORT to the rule above. */
    int tag_ok = tag == s->local_tag;
    switch (chunk[0]) {
        case SCTP_CHUNK_DATA:
            return tag_ok ? rtc_sctp_handle_data(s, chunk, length, now_us) : RTC_SCTP_ERR_REFUSED;
        case SCTP_CHUNK_INIT:
            return handle_init(s, tag, chunk, length, now_us);
        case SCTP_CHUNK_INIT_ACK:
            return handle_init_ack(s, tag, chunk, length, now_us);
        case SCTP_CHUNK_SACK:
            return tag_ok ? rtc_sctp_handle_sack(s, chunk, length, now_us) : RTC_SCTP_ERR_REFUSED;
        case SCTP_CHUNK_HEARTBEAT:
            return tag_ok ? handle_heartbeat(s, chunk, length) : RTC_SCTP_ERR_REFUSED;
        case SCTP_CHUNK_ABORT:
            if (!abort_is_genuine(s, tag, chunk[1])) {
                return RTC_SCTP_ERR_REFUSED;
            }
            close_association(s);
            return 1;
        case SCTP_CHUNK_SHUTDOWN:
            if (tag_ok) {
                /* The reply is sent and the association closes at once. The walk goes on
                   afterwards, but the data handlers ignore chunks once the state is no longer
                   established. */
                send_empty_chunk(s, SCTP_CHUNK_SHUTDOWN_ACK, s->peer_tag);
                close_association(s);
            }
            return 0;
        case SCTP_CHUNK_SHUTDOWN_ACK:
            if (tag_ok) {
                send_empty_chunk(s, SCTP_CHUNK_SHUTDOWN_COMPLETE, s->peer_tag);
                close_association(s);
            }
            return 0;
        case SCTP_CHUNK_COOKIE_ECHO:
            return handle_cookie_echo(s, tag, chunk, length, now_us);
        case SCTP_CHUNK_COOKIE_ACK:
            if (!tag_ok) {
                return RTC_SCTP_ERR_REFUSED;
            }
            /* Only the first acknowledgement moves the state; duplicates do nothing. */
            if (s->state == SCTP_COOKIE_ECHOED) {
                s->state = SCTP_ESTABLISHED;
                s->t1_running = 0;
                atomic_store(&s->established, 1);
                rtc_sctp_pump(s, now_us);
            }
            return 0;
        case SCTP_CHUNK_FORWARD_TSN:
            return tag_ok ? rtc_sctp_handle_forward_tsn(s, chunk, length, now_us)
                          : RTC_SCTP_ERR_REFUSED;
        default:
            /* Other chunk types, ERROR among them, are passed over and the walk continues. */
            return 0;
    }
}

/* ---- public operations ---- */

RtcSctp* rtc_sctp_create(const RtcSctpConfig* config) {
    if (!config || !config->send_packet) {
        return NULL;
    }
    RtcSctp* s = calloc(1, sizeof *s);
    if (!s) {
        return NULL;
    }
    s->config = *config;
    /* The defaults go into the copy, so the caller's configuration is untouched. */
    if (!s->config.local_port) {
        s->config.local_port = SCTP_DEFAULT_PORT;
    }
    if (!s->config.remote_port) {
        s->config.remote_port = SCTP_DEFAULT_PORT;
    }
    uint8_t tag[4];
    uint8_t tsn[4];
    if (rtc_random_bytes(NULL, tag, sizeof tag) != 0 ||
        rtc_random_bytes(NULL, tsn, sizeof tsn) != 0 ||
        rtc_random_bytes(NULL, s->cookie_secret, sizeof s->cookie_secret) != 0) {
        rtc_secure_zero(s->cookie_secret, sizeof s->cookie_secret);
        free(s);
        return NULL;
    }
    s->local_tag = rtc_read_be32(tag);
    /* A random tag of 0 would look like that of an INIT, so a fixed nonzero one takes its place. */
    if (s->local_tag == 0) {
        s->local_tag = SCTP_FALLBACK_TAG;
    }
    s->local_initial_tsn = rtc_read_be32(tsn);
    /* Data numbering has to begin at the TSN announced in INIT or INIT ACK. */
    s->next_tsn = s->local_initial_tsn;
    s->peer_rwnd = SCTP_DEFAULT_RWND;
    s->cwnd = SCTP_INITIAL_CWND;
    s->ssthresh = SCTP_DEFAULT_RWND;
    s->rto_us = SCTP_RTO_INITIAL_US;
    atomic_init(&s->established, 0);
    atomic_init(&s->channel_open, 0);
    atomic_init(&s->channel_stream, 0);
    rtc_mutex_init(&s->send_lock);
    return s;
}

void rtc_sctp_destroy(RtcSctp* s) {
    if (!s) {
        return;
    }
    rtc_secure_zero(s->cookie_secret, sizeof s->cookie_secret);
    /* No other thread may still be inside rtc_sctp_send when the lock is destroyed. */
    rtc_mutex_destroy(&s->send_lock);
    free(s);
}

void rtc_sctp_connect(RtcSctp* s, uint64_t now_us) {
    /* The other side stays closed here and becomes established through handle_cookie_echo. */
    if (!s || !s->config.initiator || s->state != SCTP_CLOSED) {
        return;
    }
    s->state = SCTP_COOKIE_WAIT;
    send_init(s);
    start_t1(s, now_us);
}

int rtc_sctp_input(RtcSctp* s, const uint8_t* packet, size_t length, uint64_t now_us) {
    if (!s || !packet || length < 16) {
        return RTC_SCTP_ERR_ARGS;
    }
    /* Checked before any chunk is read, so a damaged packet changes no state. */
    if (rtc_read_le32(packet + 8) != rtc_crc32c(packet, length)) {
        return RTC_SCTP_ERR_CHECKSUM;
    }
    uint32_t tag = rtc_read_be32(packet + 4);
    size_t off = SCTP_HEADER;
    /* The offset never passes the length, because the loop ends when the padding is missing; the
       unsigned subtraction therefore cannot wrap. */
    while (length - off >= 4) {
        size_t chunk_length = rtc_read_be16(packet + off + 2);
        if (chunk_length < 4 || chunk_length > length - off) {
            return RTC_SCTP_ERR_CHUNK_LENGTH;
        }
        int r = handle_chunk(s, tag, packet + off, chunk_length, now_us);
        if (r < 0) {
            return r;
        }
        if (r > 0) {
            break;
        }
        size_t padded = (chunk_length + 3) & ~(size_t)3;
        /* The last chunk may arrive without its padding: a 5-byte chunk with 5 bytes left has been
           handled, and there is nothing to step to. */
        if (length - off < padded) {
            break;
        }
        off += padded;
    }
    return 0;
}

void rtc_sctp_on_timer(RtcSctp* s, uint64_t now_us) {
    if (!s) {
        return;
    }
    if (s->t1_running && now_us >= s->t1_deadline_us) {
        /* The wait doubles up to its maximum before the resend, so the new deadline already uses
           the longer value. */
        s->rto_us = s->rto_us * 2 > SCTP_RTO_MAX_US ? SCTP_RTO_MAX_US : s->rto_us * 2;
        if (s->state == SCTP_COOKIE_WAIT) {
            send_init(s);
            start_t1(s, now_us);
        } else if (s->state == SCTP_COOKIE_ECHOED) {
            send_cookie_echo(s);
            start_t1(s, now_us);
        } else {
            /* Set-up has moved on, so the timer has nothing left to repeat. */
            s->t1_running = 0;
        }
    }
    if (s->sack_pending && now_us >= s->sack_deadline_us) {
        rtc_sctp_send_sack(s);
    }
    if (s->state == SCTP_ESTABLISHED && s->t3_running && now_us >= s->t3_deadline_us) {
        rtc_sctp_t3_expired(s, now_us);
    }
    /* Messages from rtc_sctp_send are only queued by the calling thread; this call picks them up
       on the I/O thread. */
    rtc_sctp_pump(s, now_us);
}

int rtc_sctp_is_established(const RtcSctp* s) {
    return s ? (int)atomic_load(&((RtcSctp*)s)->established) : 0;
}

int rtc_sctp_channel_is_open(const RtcSctp* s) {
    return s ? (int)atomic_load(&((RtcSctp*)s)->channel_open) : 0;
}

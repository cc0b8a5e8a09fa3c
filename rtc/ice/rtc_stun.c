#include "rtc/ice/rtc_stun.h"

#include <netinet/in.h>
#include <string.h>

#include "rtc/crypto/rtc_crypto.h"
#include "rtc/ice/rtc_ice_addr.h"
#include "rtc/platform/rtc_bytes.h"
#include "rtc/platform/rtc_platform.h"

#define MAX_INTEGRITY_INPUT 1500

static int bytes_equal_ct(const uint8_t* a, const uint8_t* b, size_t n) {
    uint8_t diff = 0;
    for (size_t i = 0; i < n; i++) {
        diff |= (uint8_t)(a[i] ^ b[i]);
    }
    return diff == 0;
}

int rtc_classify_datagram(const uint8_t* data, size_t length) {
    if (data == NULL || length < 2) {
        return RTC_DATAGRAM_IGNORE;
    }
    uint8_t b = data[0];
    if (b <= 3) {
        return RTC_DATAGRAM_STUN;
    }
    if (b >= 20 && b <= 63) {
        return RTC_DATAGRAM_DTLS;
    }
    if (b >= 128 && b <= 191) {
        return (data[1] >= 192 && data[1] <= 223) ? RTC_DATAGRAM_RTCP : RTC_DATAGRAM_RTP;
    }
    return RTC_DATAGRAM_IGNORE;
}

uint32_t rtc_crc32(const uint8_t* data, size_t length) {
    /* Bitwise: STUN messages are short and checked once each. */
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

static void write_header(uint8_t* out, uint16_t type, const uint8_t id[12]) {
    rtc_write_be16(out, type);
    rtc_write_be16(out + 2, 0);
    rtc_write_be32(out + 4, RTC_STUN_MAGIC_COOKIE);
    memcpy(out + 8, id, 12);
}

/* Appends MESSAGE-INTEGRITY (or -SHA256) at *pos, then FINGERPRINT, fixing
 * the length field before each as the attributes require. */
static int finish_message(uint8_t* out, size_t* pos, const char* key, int sha256) {
    size_t mac_size = sha256 ? RTC_SHA256_SIZE : RTC_SHA1_SIZE;
    size_t at = *pos;
    rtc_write_be16(out + 2, (uint32_t)(at - RTC_STUN_HEADER_SIZE + 4 + mac_size));
    int rc = sha256 ? rtc_hmac_sha256((const uint8_t*)key, strlen(key), out, at, out + at + 4)
                    : rtc_hmac_sha1((const uint8_t*)key, strlen(key), out, at, out + at + 4);
    if (rc != 0) {
        return -1;
    }
    rtc_write_be16(out + at, sha256 ? RTC_STUN_ATTR_MESSAGE_INTEGRITY_SHA256
                                    : RTC_STUN_ATTR_MESSAGE_INTEGRITY);
    rtc_write_be16(out + at + 2, (uint32_t)mac_size);
    at += 4 + mac_size;
    rtc_write_be16(out + 2, (uint32_t)(at - RTC_STUN_HEADER_SIZE + 8));
    rtc_write_be16(out + at, RTC_STUN_ATTR_FINGERPRINT);
    rtc_write_be16(out + at + 2, 4);
    rtc_write_be32(out + at + 4, rtc_crc32(out, at) ^ RTC_STUN_FINGERPRINT_XOR);
    *pos = at + 8;
    return 0;
}

int rtc_stun_build_binding_request(const char* remote_ufrag, const char* local_ufrag,
                                   const char* remote_pwd, uint64_t tie_breaker,
                                   const uint8_t transaction_id[12], uint8_t* out,
                                   size_t capacity) {
    if (remote_ufrag == NULL || local_ufrag == NULL || remote_pwd == NULL ||
        transaction_id == NULL || out == NULL) {
        return -1;
    }
    size_t r = strlen(remote_ufrag), l = strlen(local_ufrag);
    size_t ulen = r + 1 + l;
    if (ulen >= RTC_STUN_MAX_USERNAME) {
        return -1;
    }
    size_t padded = (ulen + 3) & ~(size_t)3;
    size_t total = padded + 76;
    if (total > RTC_STUN_MAX_MESSAGE || total > capacity) {
        return -1;
    }
    write_header(out, RTC_STUN_BINDING_REQUEST, transaction_id);
    size_t pos = RTC_STUN_HEADER_SIZE;
    rtc_write_be16(out + pos, RTC_STUN_ATTR_USERNAME);
    rtc_write_be16(out + pos + 2, (uint32_t)ulen);
    memcpy(out + pos + 4, remote_ufrag, r);
    out[pos + 4 + r] = ':';
    memcpy(out + pos + 5 + r, local_ufrag, l);
    memset(out + pos + 4 + ulen, 0, padded - ulen);
    pos += 4 + padded;
    rtc_write_be16(out + pos, RTC_STUN_ATTR_PRIORITY);
    rtc_write_be16(out + pos + 2, 4);
    rtc_write_be32(out + pos + 4, RTC_STUN_PRIORITY);
    pos += 8;
    rtc_write_be16(out + pos, RTC_STUN_ATTR_ICE_CONTROLLED);
    rtc_write_be16(out + pos + 2, 8);
    rtc_write_be32(out + pos + 4, (uint32_t)(tie_breaker >> 32));
    rtc_write_be32(out + pos + 8, (uint32_t)tie_breaker);
    pos += 12;
    if (finish_message(out, &pos, remote_pwd, 0) != 0) {
        return -1;
    }
    return (int)pos;
}

int rtc_stun_build_binding_response(const uint8_t transaction_id[12],
                                    const struct sockaddr* destination, const char* key,
                                    int use_sha256, uint8_t* out, size_t capacity) {
    if (transaction_id == NULL || destination == NULL || key == NULL || out == NULL) {
        return -1;
    }
    struct sockaddr_storage v4;
    socklen_t v4_len;
    int is_v4 = rtc_addr_normalize(destination, 0, &v4, &v4_len) == 0;
    if (!is_v4 && destination->sa_family != AF_INET6) {
        return -1;
    }
    size_t addr_len = is_v4 ? 8 : 20;
    size_t total = RTC_STUN_HEADER_SIZE + 4 + addr_len + 4 +
                   (use_sha256 ? RTC_SHA256_SIZE : RTC_SHA1_SIZE) + 8;
    if (total > capacity) {
        return -1;
    }
    write_header(out, RTC_STUN_BINDING_SUCCESS, transaction_id);
    size_t pos = RTC_STUN_HEADER_SIZE;
    rtc_write_be16(out + pos, RTC_STUN_ATTR_XOR_MAPPED_ADDRESS);
    rtc_write_be16(out + pos + 2, (uint32_t)addr_len);
    out[pos + 4] = 0;
    if (is_v4) {
        const struct sockaddr_in* in = (const struct sockaddr_in*)&v4;
        out[pos + 5] = 0x01;
        rtc_write_be16(out + pos + 6, ntohs(in->sin_port) ^ (RTC_STUN_MAGIC_COOKIE >> 16));
        rtc_write_be32(out + pos + 8, ntohl(in->sin_addr.s_addr) ^ RTC_STUN_MAGIC_COOKIE);
    } else {
        const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)destination;
        out[pos + 5] = 0x02;
        rtc_write_be16(out + pos + 6, ntohs(in6->sin6_port) ^ (RTC_STUN_MAGIC_COOKIE >> 16));
        for (int i = 0; i < 16; i++) {
            /* The cookie and the transaction id sit at header bytes 4..19. */
            out[pos + 8 + i] = in6->sin6_addr.s6_addr[i] ^ out[4 + i];
        }
    }
    pos += 4 + addr_len;
    if (finish_message(out, &pos, key, use_sha256) != 0) {
        return -1;
    }
    return (int)pos;
}

int rtc_stun_check_integrity(const uint8_t* message, size_t attr_offset, int sha256,
                             const char* key) {
    if (message == NULL || key == NULL || attr_offset < RTC_STUN_HEADER_SIZE ||
        attr_offset > MAX_INTEGRITY_INPUT) {
        return 0;
    }
    size_t mac_size = sha256 ? RTC_SHA256_SIZE : RTC_SHA1_SIZE;
    uint8_t copy[MAX_INTEGRITY_INPUT];
    uint8_t mac[RTC_SHA256_SIZE];
    memcpy(copy, message, attr_offset);
    rtc_write_be16(copy + 2, (uint32_t)(attr_offset - RTC_STUN_HEADER_SIZE + 4 + mac_size));
    int rc = sha256 ? rtc_hmac_sha256((const uint8_t*)key, strlen(key), copy, attr_offset, mac)
                    : rtc_hmac_sha1((const uint8_t*)key, strlen(key), copy, attr_offset, mac);
    return rc == 0 && bytes_equal_ct(mac, message + attr_offset + 4, mac_size);
}

int rtc_stun_check_fingerprint(const uint8_t* message, size_t attr_offset) {
    if (message == NULL || attr_offset < RTC_STUN_HEADER_SIZE) {
        return 0;
    }
    uint32_t want = rtc_crc32(message, attr_offset) ^ RTC_STUN_FINGERPRINT_XOR;
    return rtc_read_be32(message + attr_offset + 4) == want;
}

/* What the attribute walk found. */
typedef struct Walk {
    int verified; /* at least one integrity attribute checked out */
    int use_candidate;
    int username_ok;
    int error_code; /* -1 = none */
} Walk;

/* Walks the attributes of a message whose header has been checked. For a
 * request, expected_username is the USERNAME it must carry. */
static int walk_attributes(const uint8_t* d, size_t end, const char* key, int is_error,
                           const char* expected_username, Walk* w) {
    int have_mi = 0, have_mi256 = 0, after_fingerprint = 0;
    size_t pos = RTC_STUN_HEADER_SIZE;
    memset(w, 0, sizeof *w);
    w->error_code = -1;
    if (pos == end) {
        return RTC_STUN_BAD_INTEGRITY;
    }
    while (pos < end) {
        if (end - pos < 4) {
            return RTC_STUN_MALFORMED;
        }
        uint16_t type = rtc_read_be16(d + pos);
        size_t alen = rtc_read_be16(d + pos + 2);
        if (alen > end - pos - 4) {
            return RTC_STUN_MALFORMED;
        }
        if (after_fingerprint) {
            return RTC_STUN_BAD_FINGERPRINT;
        }
        int before_integrity = !have_mi && !have_mi256;
        switch (type) {
            case RTC_STUN_ATTR_MESSAGE_INTEGRITY:
                if (!before_integrity || alen != RTC_SHA1_SIZE ||
                    !rtc_stun_check_integrity(d, pos, 0, key)) {
                    return RTC_STUN_BAD_INTEGRITY;
                }
                have_mi = 1;
                w->verified = 1;
                break;
            case RTC_STUN_ATTR_MESSAGE_INTEGRITY_SHA256:
                if (have_mi256 || alen != RTC_SHA256_SIZE ||
                    !rtc_stun_check_integrity(d, pos, 1, key)) {
                    return RTC_STUN_BAD_INTEGRITY;
                }
                have_mi256 = 1;
                w->verified = 1;
                break;
            case RTC_STUN_ATTR_FINGERPRINT:
                if (before_integrity || alen != 4 || !rtc_stun_check_fingerprint(d, pos)) {
                    return RTC_STUN_BAD_FINGERPRINT;
                }
                after_fingerprint = 1;
                break;
            case RTC_STUN_ATTR_ERROR_CODE:
                if (is_error && before_integrity) {
                    if (alen < 4) {
                        return RTC_STUN_MALFORMED;
                    }
                    int cls = d[pos + 6] & 0x07, number = d[pos + 7];
                    if (cls < 3 || cls > 6 || number > 99) {
                        return RTC_STUN_MALFORMED;
                    }
                    w->error_code = cls * 100 + number;
                }
                break;
            case RTC_STUN_ATTR_USE_CANDIDATE:
                if (expected_username && before_integrity) {
                    w->use_candidate = 1;
                }
                break;
            case RTC_STUN_ATTR_USERNAME:
                if (expected_username && before_integrity) {
                    if (alen != strlen(expected_username) ||
                        memcmp(d + pos + 4, expected_username, alen) != 0) {
                        return RTC_STUN_BAD_USERNAME;
                    }
                    w->username_ok = 1;
                }
                break;
            default:
                break;
        }
        pos += 4 + ((alen + 3) & ~(size_t)3);
    }
    return 0;
}

static int process_response(const uint8_t* d, size_t end, uint16_t type,
                            const struct sockaddr* source, const char* remote_pwd,
                            const StunTransaction* table, int fill_count, StunProcessResult* r) {
    if (source == NULL || remote_pwd == NULL || table == NULL) {
        return RTC_STUN_UNMATCHED;
    }
    static const uint8_t kFree[12] = {0};
    int match = -1;
    int n = fill_count < RTC_STUN_MAX_CHECKS ? fill_count : RTC_STUN_MAX_CHECKS;
    for (int i = 0; i < n && match < 0; i++) {
        if (!bytes_equal_ct(table[i].id, kFree, 12) && bytes_equal_ct(table[i].id, d + 8, 12) &&
            rtc_addr_equal((const struct sockaddr*)&table[i].destination, source)) {
            match = i;
        }
    }
    if (match < 0) {
        return RTC_STUN_UNMATCHED;
    }
    Walk w;
    int is_error = type == RTC_STUN_BINDING_ERROR;
    int rc = walk_attributes(d, end, remote_pwd, is_error, NULL, &w);
    if (rc != 0) {
        return rc;
    }
    if (!w.verified) {
        return RTC_STUN_BAD_INTEGRITY;
    }
    if (is_error && w.error_code < 0) {
        return RTC_STUN_MALFORMED;
    }
    r->transaction_index = match;
    if (is_error) {
        r->error_code = w.error_code;
    } else {
        r->success_response = 1;
    }
    return 0;
}

static int process_request(const uint8_t* d, size_t end, const struct sockaddr* source,
                           const char* local_ufrag, const char* local_pwd, const char* remote_ufrag,
                           uint8_t* response, size_t response_capacity, StunProcessResult* r) {
    if (local_ufrag == NULL || local_pwd == NULL || remote_ufrag == NULL) {
        return RTC_STUN_MALFORMED;
    }
    char expected[RTC_STUN_MAX_USERNAME];
    size_t l = strlen(local_ufrag), rl = strlen(remote_ufrag);
    if (l + 1 + rl >= sizeof expected) {
        return RTC_STUN_MALFORMED;
    }
    memcpy(expected, local_ufrag, l);
    expected[l] = ':';
    memcpy(expected + l + 1, remote_ufrag, rl + 1);
    Walk w;
    int rc = walk_attributes(d, end, local_pwd, 0, expected, &w);
    if (rc != 0) {
        return rc;
    }
    if (!w.username_ok || !w.verified) {
        return RTC_STUN_BAD_INTEGRITY;
    }
    r->valid_request = 1;
    r->use_candidate = w.use_candidate;
    if (response == NULL || source == NULL) {
        return 0;
    }
    /* Answer in kind: SHA-256 integrity when the request carried it. */
    int sha256 = 0;
    for (size_t pos = RTC_STUN_HEADER_SIZE; pos + 4 <= end;) {
        size_t alen = rtc_read_be16(d + pos + 2);
        if (rtc_read_be16(d + pos) == RTC_STUN_ATTR_MESSAGE_INTEGRITY_SHA256) {
            sha256 = 1;
        }
        pos += 4 + ((alen + 3) & ~(size_t)3);
    }
    int n = rtc_stun_build_binding_response(d + 8, source, local_pwd, sha256, response,
                                            response_capacity);
    return n > 0 ? n : 0;
}

int rtc_stun_process(const uint8_t* data, size_t length, const struct sockaddr* source,
                     const char* local_ufrag, const char* local_pwd, const char* remote_ufrag,
                     const char* remote_pwd, const StunTransaction* table, int fill_count,
                     uint8_t* response, size_t response_capacity, StunProcessResult* result) {
    StunProcessResult scratch;
    StunProcessResult* r = result ? result : &scratch;
    memset(r, 0, sizeof *r);
    r->transaction_index = -1;
    if (data == NULL || length < RTC_STUN_HEADER_SIZE ||
        rtc_read_be32(data + 4) != RTC_STUN_MAGIC_COOKIE) {
        return RTC_STUN_MALFORMED;
    }
    size_t msg_len = rtc_read_be16(data + 2);
    if (msg_len % 4 != 0 || msg_len + RTC_STUN_HEADER_SIZE > length) {
        return RTC_STUN_MALFORMED;
    }
    size_t end = RTC_STUN_HEADER_SIZE + msg_len;
    uint16_t type = rtc_read_be16(data);
    switch (type) {
        case RTC_STUN_BINDING_SUCCESS:
        case RTC_STUN_BINDING_ERROR:
            return process_response(data, end, type, source, remote_pwd, table, fill_count, r);
        case RTC_STUN_BINDING_REQUEST:
            return process_request(data, end, source, local_ufrag, local_pwd, remote_ufrag,
                                   response, response_capacity, r);
        default:
            return 0;
    }
}

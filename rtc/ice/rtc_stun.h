/* STUN Binding messages with the ICE attributes, and the first-byte
 * demultiplexing of datagrams on the media socket. Pure over buffers. */
#ifndef RTC_ICE_RTC_STUN_H
#define RTC_ICE_RTC_STUN_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_STUN_HEADER_SIZE 20
#define RTC_STUN_MAGIC_COOKIE 0x2112A442u
#define RTC_STUN_FINGERPRINT_XOR 0x5354554Eu
#define RTC_STUN_MAX_MESSAGE 640 /* largest Binding request we build */
#define RTC_STUN_MAX_USERNAME 520
#define RTC_STUN_MAX_CHECKS 32
#define RTC_STUN_PRIORITY 0x6E0001FFu /* type preference 110, local 1, component 1 */

enum {
    RTC_STUN_BINDING_REQUEST = 0x0001,
    RTC_STUN_BINDING_SUCCESS = 0x0101,
    RTC_STUN_BINDING_ERROR = 0x0111,
};

enum {
    RTC_STUN_ATTR_USERNAME = 0x0006,
    RTC_STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,
    RTC_STUN_ATTR_ERROR_CODE = 0x0009,
    RTC_STUN_ATTR_MESSAGE_INTEGRITY_SHA256 = 0x001C,
    RTC_STUN_ATTR_XOR_MAPPED_ADDRESS = 0x0020,
    RTC_STUN_ATTR_PRIORITY = 0x0024,
    RTC_STUN_ATTR_USE_CANDIDATE = 0x0025,
    RTC_STUN_ATTR_FINGERPRINT = 0x8028,
    RTC_STUN_ATTR_ICE_CONTROLLED = 0x8029,
};

/* Results of rtc_classify_datagram. */
enum {
    RTC_DATAGRAM_IGNORE = 0,
    RTC_DATAGRAM_STUN = 1,
    RTC_DATAGRAM_DTLS = 2,
    RTC_DATAGRAM_RTP = 3,
    RTC_DATAGRAM_RTCP = 4,
};

/* Results of rtc_stun_process below zero. */
enum {
    RTC_STUN_MALFORMED = -1,
    RTC_STUN_BAD_USERNAME = -2,
    RTC_STUN_BAD_INTEGRITY = -3,
    RTC_STUN_BAD_FINGERPRINT = -4,
    RTC_STUN_UNMATCHED = -5,
};

/* One outstanding connectivity check; an all-zero id marks a free entry. */
typedef struct StunTransaction {
    uint8_t id[12];
    struct sockaddr_storage destination;
    uint64_t sent_us;
} StunTransaction;

/* What rtc_stun_process found besides its result. */
typedef struct StunProcessResult {
    int32_t valid_request;     /* an authenticated Binding request */
    int32_t use_candidate;     /* ... carrying USE-CANDIDATE */
    int32_t success_response;  /* an authenticated Binding success response */
    int32_t transaction_index; /* the matched check of a response, else -1 */
    int32_t error_code;        /* of an authenticated error response, else 0 */
} StunProcessResult;

int rtc_classify_datagram(const uint8_t* data, size_t length);

/* CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320). */
uint32_t rtc_crc32(const uint8_t* data, size_t length);

/* A Binding request: USERNAME "remote:local", PRIORITY, ICE-CONTROLLED,
 * MESSAGE-INTEGRITY keyed with the remote pwd, FINGERPRINT. Length, or -1
 * for a missing argument, a username of 520 bytes or more, or a message
 * larger than 640 bytes or than the capacity. */
int rtc_stun_build_binding_request(const char* remote_ufrag, const char* local_ufrag,
                                   const char* remote_pwd, uint64_t tie_breaker,
                                   const uint8_t transaction_id[12], uint8_t* out, size_t capacity);

/* A Binding success response to destination: XOR-MAPPED-ADDRESS,
 * MESSAGE-INTEGRITY (or -SHA256) keyed with key, FINGERPRINT. Length or -1. */
int rtc_stun_build_binding_response(const uint8_t transaction_id[12],
                                    const struct sockaddr* destination, const char* key,
                                    int use_sha256, uint8_t* out, size_t capacity);

/* Validates a received message. Requests are checked against the local
 * credentials (USERNAME "local:remote", integrity with the local pwd);
 * responses must match an outstanding check sent to source and verify with
 * the remote pwd. Returns the length of a success response written to
 * response (when response and source are given) for a valid request, 0 when
 * nothing is to be sent or a valid response was read, or RTC_STUN_* < 0.
 * result may be null. */
int rtc_stun_process(const uint8_t* data, size_t length, const struct sockaddr* source,
                     const char* local_ufrag, const char* local_pwd, const char* remote_ufrag,
                     const char* remote_pwd, const StunTransaction* table, int fill_count,
                     uint8_t* response, size_t response_capacity, StunProcessResult* result);

/* Checks the integrity attribute at attr_offset (its 20 or 32 value bytes
 * follow the 4-byte attribute header) over the message before it. 1 or 0. */
int rtc_stun_check_integrity(const uint8_t* message, size_t attr_offset, int sha256,
                             const char* key);

/* Checks the FINGERPRINT attribute at attr_offset. 1 or 0. */
int rtc_stun_check_fingerprint(const uint8_t* message, size_t attr_offset);

#ifdef __cplusplus
}
#endif

#endif

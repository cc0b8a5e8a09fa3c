/* The association object shared by the set-up code (rtc_sctp.c) and the
 * data path (rtc_sctp_data.c). Not for use outside rtc/sctp. */
#ifndef RTC_SCTP_RTC_SCTP_INTERNAL_H
#define RTC_SCTP_RTC_SCTP_INTERNAL_H

#include <stdatomic.h>
#include <stdint.h>

#include "rtc/platform/rtc_platform.h"
#include "rtc/sctp/rtc_sctp.h"

enum {
    SCTP_CLOSED = 0,
    SCTP_COOKIE_WAIT = 1,
    SCTP_COOKIE_ECHOED = 2,
    SCTP_ESTABLISHED = 3,
};

enum {
    SCTP_CHUNK_DATA = 0,
    SCTP_CHUNK_INIT = 1,
    SCTP_CHUNK_INIT_ACK = 2,
    SCTP_CHUNK_SACK = 3,
    SCTP_CHUNK_HEARTBEAT = 4,
    SCTP_CHUNK_HEARTBEAT_ACK = 5,
    SCTP_CHUNK_ABORT = 6,
    SCTP_CHUNK_SHUTDOWN = 7,
    SCTP_CHUNK_SHUTDOWN_ACK = 8,
    SCTP_CHUNK_ERROR = 9,
    SCTP_CHUNK_COOKIE_ECHO = 10,
    SCTP_CHUNK_COOKIE_ACK = 11,
    SCTP_CHUNK_SHUTDOWN_COMPLETE = 14,
    SCTP_CHUNK_FORWARD_TSN = 192,
};

#define SCTP_FLAG_E 0x01
#define SCTP_FLAG_B 0x02
#define SCTP_FLAG_U 0x04

#define SCTP_HEADER 12
#define SCTP_DEFAULT_PORT 5000
#define SCTP_DEFAULT_RWND 0x40000u
#define SCTP_INITIAL_CWND 0x10000u
#define SCTP_MAX_CWND 0x40000u
#define SCTP_RTO_INITIAL_US 200000u
#define SCTP_RTO_MAX_US 1000000u
#define SCTP_COOKIE_SIZE 48
#define SCTP_COOKIE_STORE 512
#define SCTP_COOKIE_LIFETIME_US 60000000u
#define SCTP_MAX_DUPS 8

#define SCTP_MSG_SLOTS 32
#define SCTP_BYTE_RING 0x80000u
#define SCTP_SEND_SLOTS 512u
#define SCTP_FRAGMENT 1024u
#define SCTP_RECV_SLOTS 128u
#define SCTP_SLOT_DATA 1200u
#define SCTP_MAX_GAP_BLOCKS 32

typedef struct SctpMessage {
    uint32_t offset;
    uint32_t length;
    uint32_t ppid;
    uint16_t stream;
} SctpMessage;

/* Where a sent chunk stands in the peer's gap reports. A chunk that was
 * gap-acked by the SACK before and is missing from this one was reneged: it
 * counts as in flight again. */
typedef enum {
    SCTP_GAP_NONE = 0,        /* not gap-acked */
    SCTP_GAP_ACKED = 1,       /* gap-acked by the SACK being read */
    SCTP_GAP_ACKED_BEFORE = 2 /* gap-acked by an earlier SACK, not yet by this one */
} SctpGapState;

typedef struct SctpSendEntry {
    uint32_t tsn;
    uint32_t ppid;
    uint16_t stream;
    uint16_t ssn;
    uint16_t length;
    uint8_t flags;
    uint8_t sent;
    uint8_t gap; /* SctpGapState */
    uint8_t miss;
    uint64_t last_sent_us;
    uint8_t data[SCTP_FRAGMENT];
} SctpSendEntry;

typedef struct SctpRecvSlot {
    uint8_t present;
    uint8_t delivered;
    uint8_t flags;
    uint16_t stream;
    uint16_t ssn;
    uint16_t length;
    uint32_t tsn;
    uint32_t ppid;
    uint8_t data[SCTP_SLOT_DATA];
} SctpRecvSlot;

struct RtcSctp {
    RtcSctpConfig config;
    int state;
    uint32_t local_tag;
    uint32_t peer_tag;
    uint32_t local_initial_tsn;
    uint32_t next_tsn;
    uint32_t cumulative_tsn;
    int receive_base_known;
    uint32_t peer_rwnd;
    uint32_t cwnd;
    uint32_t ssthresh;
    uint32_t in_flight;
    uint8_t cookie_secret[32];
    uint8_t cookie[SCTP_COOKIE_STORE];
    size_t cookie_length;
    int t1_running;
    uint64_t t1_deadline_us;
    int t3_running;
    uint64_t t3_deadline_us;
    uint32_t rto_us;
    int sack_pending;
    uint64_t sack_deadline_us;
    uint32_t packets_since_sack;
    uint32_t dups[SCTP_MAX_DUPS];
    int dup_count;
    uint16_t out_ssn[RTC_SCTP_STREAMS];
    uint16_t in_ssn[RTC_SCTP_STREAMS];

    atomic_uint established;
    atomic_uint channel_open;
    atomic_ushort channel_stream;

    /* Message queue and byte ring, shared with senders under send_lock. */
    RtcMutex send_lock;
    SctpMessage messages[SCTP_MSG_SLOTS];
    uint32_t message_write;
    uint32_t message_read;
    uint32_t ring_write;
    uint32_t ring_read;
    uint8_t ring[SCTP_BYTE_RING];

    /* Send queue: head (oldest unacknowledged), send index (next never
     * sent), fill index (next free), all free-running. */
    SctpSendEntry send_queue[SCTP_SEND_SLOTS];
    uint32_t head;
    uint32_t send_index;
    uint32_t fill_index;

    SctpRecvSlot slots[SCTP_RECV_SLOTS];

    int partial_active;
    uint16_t partial_stream;
    uint16_t partial_ssn;
    uint32_t partial_ppid;
    uint32_t partial_total;
    uint8_t partial[RTC_SCTP_MAX_MESSAGE];

    uint8_t packet[RTC_SCTP_MAX_PACKET + 4];
};

static inline int sctp_serial_lt(uint32_t a, uint32_t b) {
    return (int32_t)(a - b) < 0;
}
static inline int sctp_serial_le(uint32_t a, uint32_t b) {
    return (int32_t)(a - b) <= 0;
}

/* Space for one chunk in the outgoing packet buffer. */
static inline uint8_t* sctp_chunk_buffer(RtcSctp* s) {
    return s->packet + SCTP_HEADER;
}

/* The functions shared between the files carry the module prefix like the
 * public ones: a bare sctp_ name can clash with another SCTP library in the
 * same program, whose internal calls the dynamic linker would then bind to
 * ours (usrsctp exports sctp_send_sack, sctp_handle_sack and
 * sctp_handle_forward_tsn). */

/* Sends the chunk of chunk_length bytes written at sctp_chunk_buffer, with
 * the given verification tag: the callback's result, or -1 when the packet
 * would exceed RTC_SCTP_MAX_PACKET. */
int rtc_sctp_emit(RtcSctp* s, uint32_t tag, size_t chunk_length);
/* Writes a chunk header at p. */
void rtc_sctp_chunk_header(uint8_t* p, uint8_t type, uint8_t flags, uint16_t length);

/* Data path, on the I/O thread. */
int rtc_sctp_handle_data(RtcSctp* s, const uint8_t* chunk, size_t length, uint64_t now_us);
int rtc_sctp_handle_sack(RtcSctp* s, const uint8_t* chunk, size_t length, uint64_t now_us);
int rtc_sctp_handle_forward_tsn(RtcSctp* s, const uint8_t* chunk, size_t length, uint64_t now_us);
void rtc_sctp_send_sack(RtcSctp* s);
void rtc_sctp_t3_expired(RtcSctp* s, uint64_t now_us);
/* Moves queued messages into the send queue and sends new DATA. */
void rtc_sctp_pump(RtcSctp* s, uint64_t now_us);

#endif

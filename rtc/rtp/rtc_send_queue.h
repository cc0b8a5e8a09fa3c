/* The peer's video send queue: a single-producer single-consumer ring of
 * ready RTP packets. The packetizers write into slots on the caller's thread;
 * the I/O thread's pacer peeks and pops them. */
#ifndef RTC_RTP_RTC_SEND_QUEUE_H
#define RTC_RTP_RTC_SEND_QUEUE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_SEND_QUEUE_SLOTS 1024
#define RTC_SEND_QUEUE_SLOT_BYTES 1500
/* Largest plain RTP packet a slot takes: the rest is left for SRTP's tag and
 * for the RTX header growth. */
#define RTC_SEND_QUEUE_PACKET_ROOM 1468

typedef struct RtcSendSlot {
    uint8_t data[RTC_SEND_QUEUE_SLOT_BYTES];
    uint16_t length;
    uint8_t header_length;
    uint8_t twcc_offset; /* 0 = no transport-wide number slot */
    uint64_t enqueue_us;
} RtcSendSlot;

/* Zero-filled is empty. The indices are free-running and only touched
 * through the functions below (atomic loads and stores). */
typedef struct RtcSendQueue {
    RtcSendSlot slots[RTC_SEND_QUEUE_SLOTS];
    uint32_t write_index;
    uint32_t read_index;
    uint64_t overflow; /* packets lost to a full queue */
} RtcSendQueue;

/* Producer: the next free slot, or null when the queue is full (which counts
 * an overflow). The slot is not visible until committed. */
RtcSendSlot* rtc_send_queue_reserve(RtcSendQueue* queue);
/* Producer: publishes the slot returned by the last reserve. */
void rtc_send_queue_commit(RtcSendQueue* queue);
/* Consumer: the oldest published slot, or null when empty. */
RtcSendSlot* rtc_send_queue_peek(RtcSendQueue* queue);
/* Consumer: releases the slot returned by peek. */
void rtc_send_queue_pop(RtcSendQueue* queue);
/* Packets waiting. */
uint32_t rtc_send_queue_count(RtcSendQueue* queue);
uint64_t rtc_send_queue_overflows(RtcSendQueue* queue);
void rtc_send_queue_count_overflow(RtcSendQueue* queue, uint64_t n);

/* Where the packetizers of one access unit put their packets. */
typedef struct RtpPacketizeContext {
    RtcSendQueue* queue;
    void (*wake)(void* user); /* wakes the consumer; may be null */
    void* wake_user;
    RtcSendSlot* slot; /* reserved, not yet committed */
    uint8_t header_length;
    uint8_t twcc_offset;
    uint64_t now_us;
    uint32_t committed;
    int overflow;
} RtpPacketizeContext;

void rtc_packetize_context_init(RtpPacketizeContext* ctx, RtcSendQueue* queue,
                                uint8_t header_length, uint8_t twcc_offset, uint64_t now_us,
                                void (*wake)(void* user), void* wake_user);
/* Reserves the next slot; its bytes (RTC_SEND_QUEUE_PACKET_ROOM of room), or
 * null with the overflow flag set. */
uint8_t* rtc_queue_sink_reserve(RtpPacketizeContext* ctx);
/* Publishes the reserved slot with length bytes (1..RTC_SEND_QUEUE_PACKET_ROOM);
 * 0, or -1 with the overflow flag set. Wakes the consumer after the first
 * packet and after every 32nd. */
int rtc_queue_sink_commit(RtpPacketizeContext* ctx, size_t length);

#ifdef __cplusplus
}
#endif

#endif

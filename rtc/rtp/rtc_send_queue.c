/*
 * Passes finished RTP packets from one producer thread to one consumer thread without a lock, and
 * gives packetizers a context for filling slots in place. The producer reserves a slot, writes it
 * and commits it; the consumer peeks at the oldest slot, uses it and then pops it. Each side
 * stores only its own index and reads the other's with acquire, so commit must come after the last
 * write to a slot and pop after the last read.
 */
#include "rtc/rtp/rtc_send_queue.h"

#include <string.h>

#define WAKE_EVERY 32

RtcSendSlot* rtc_send_queue_reserve(RtcSendQueue* queue) {
    uint32_t w = __atomic_load_n(&queue->write_index, __ATOMIC_RELAXED);
    uint32_t r = __atomic_load_n(&queue->read_index, __ATOMIC_ACQUIRE);
    /* The indices run freely and the unsigned difference survives wrap-around: w = 2 and r =
       0xFFFFFFFE give 4 waiting. The slot number stays continuous too, because 1024 divides 2^32. */
    if (w - r >= RTC_SEND_QUEUE_SLOTS) {
        __atomic_fetch_add(&queue->overflow, 1, __ATOMIC_RELAXED);
        return NULL;
    }
    return &queue->slots[w % RTC_SEND_QUEUE_SLOTS];
}

void rtc_send_queue_commit(RtcSendQueue* queue) {
    uint32_t w = __atomic_load_n(&queue->write_index, __ATOMIC_RELAXED);
    /* Release makes the slot's contents visible before the new index. */
    __atomic_store_n(&queue->write_index, w + 1, __ATOMIC_RELEASE);
}

RtcSendSlot* rtc_send_queue_peek(RtcSendQueue* queue) {
    uint32_t r = __atomic_load_n(&queue->read_index, __ATOMIC_RELAXED);
    uint32_t w = __atomic_load_n(&queue->write_index, __ATOMIC_ACQUIRE);
    if (r == w) {
        return NULL;
    }
    return &queue->slots[r % RTC_SEND_QUEUE_SLOTS];
}

void rtc_send_queue_pop(RtcSendQueue* queue) {
    uint32_t r = __atomic_load_n(&queue->read_index, __ATOMIC_RELAXED);
    uint32_t w = __atomic_load_n(&queue->write_index, __ATOMIC_ACQUIRE);
    if (r != w) {
        /* Release hands the slot back only after the consumer's reads; on an empty queue the index
           stays put. */
        __atomic_store_n(&queue->read_index, r + 1, __ATOMIC_RELEASE);
    }
}

uint32_t rtc_send_queue_count(RtcSendQueue* queue) {
    uint32_t w = __atomic_load_n(&queue->write_index, __ATOMIC_ACQUIRE);
    uint32_t r = __atomic_load_n(&queue->read_index, __ATOMIC_ACQUIRE);
    return w - r;
}

uint64_t rtc_send_queue_overflows(RtcSendQueue* queue) {
    return __atomic_load_n(&queue->overflow, __ATOMIC_RELAXED);
}

void rtc_send_queue_count_overflow(RtcSendQueue* queue, uint64_t n) {
    __atomic_fetch_add(&queue->overflow, n, __ATOMIC_RELAXED);
}

void rtc_packetize_context_init(RtpPacketizeContext* ctx, RtcSendQueue* queue,
                                uint8_t header_length, uint8_t twcc_offset, uint64_t now_us,
                                void (*wake)(void* user), void* wake_user) {
    memset(ctx, 0, sizeof(*ctx));
    ctx->queue = queue;
    ctx->header_length = header_length;
    ctx->twcc_offset = twcc_offset;
    ctx->now_us = now_us;
    ctx->wake = wake;
    ctx->wake_user = wake_user;
}

uint8_t* rtc_queue_sink_reserve(RtpPacketizeContext* ctx) {
    ctx->slot = rtc_send_queue_reserve(ctx->queue);
    if (!ctx->slot) {
        ctx->overflow = 1;
        return NULL;
    }
    return ctx->slot->data;
}

int rtc_queue_sink_commit(RtpPacketizeContext* ctx, size_t length) {
    /* A rejected packet leaves write_index alone, so the next reserve returns the same slot. */
    if (!ctx->slot || length < 1 || length > RTC_SEND_QUEUE_PACKET_ROOM) {
        ctx->overflow = 1;
        ctx->slot = NULL;
        rtc_send_queue_count_overflow(ctx->queue, 1);
        return -1;
    }
    RtcSendSlot* slot = ctx->slot;
    slot->length = (uint16_t)length;
    slot->header_length = ctx->header_length;
    slot->twcc_offset = ctx->twcc_offset;
    slot->enqueue_us = ctx->now_us;
    /* Clearing the reservation makes a second commit without a reserve fail. */
    ctx->slot = NULL;
    rtc_send_queue_commit(ctx->queue);
    ctx->committed++;
    if (ctx->wake && (ctx->committed == 1 || ctx->committed % WAKE_EVERY == 0)) {
        ctx->wake(ctx->wake_user);
    }
    return 0;
}

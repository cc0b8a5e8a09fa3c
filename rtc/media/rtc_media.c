/*
 * Moves encoded video and audio from producer calls to the socket callback. Producers packetize a
 * frame into the send queue under media_lock, or copy an audio packet into a ring under
 * audio_lock, then wake the sending side, whose two pumps encrypt and send what is waiting. Video
 * packets are also copied unencrypted into a history, from which NACKs are answered; new packets
 * and retransmissions share one pacing budget and one transport-wide number counter. RTCP feeds
 * round-trip time and bitrate back into that pacing. Pacer, congestion state and history are used
 * without a lock, so pumps, NACK and RTCP handling must not run concurrently.
 */
#include "rtc/media/rtc_media.h"

#include <string.h>

#include "rtc/cc/rtc_pacing.h"
#include "rtc/platform/rtc_bytes.h"
#include "rtc/rtp/rtc_rtp_packetizer.h"

#define STALE_QUEUE_US 1000000
#define BLOCKED_DROP_US 150000
/* Limits the credit earned over a pause, so a pump that was not called for a second does not
   release a second's worth of packets at once. */
#define REFILL_CAP_US 50000
#define RTX_MAX_AGE_US 2000000
#define RTX_MIN_GAP_US 20000
#define AUDIO_PACKET_CAPACITY 544
#define DEFAULT_PAYLOAD_ROOM 1180
/* Reports are encrypted in place, so the buffer needs room for the plain report plus the trailer
   that encryption appends. */
#define SR_BUFFER (RTC_RTCP_SR_SIZE + RTC_SRTCP_TRAILER_SIZE)

static void io_wake(RtcMedia* media) {
    if (media->io.wake) {
        media->io.wake(media->io.user);
    }
}

static void io_keyframe(RtcMedia* media) {
    if (media->io.request_keyframe) {
        media->io.request_keyframe(media->io.user);
    }
}

static void io_target(RtcMedia* media, uint32_t bps) {
    if (media->io.target_bitrate) {
        media->io.target_bitrate(media->io.user, bps);
    }
}

/* A missing send callback reads as a send error, so callers need no check of their own. */
static long io_send(RtcMedia* media, const uint8_t* data, size_t length) {
    return media->io.send ? media->io.send(media->io.user, data, length) : RTC_MEDIA_SEND_ERROR;
}

static void wake_thunk(void* user) {
    io_wake((RtcMedia*)user);
}

/* Sets up the locks, both streams, the congestion state and a few counters. The send queue,
   history, audio ring indices and pacer are used later as they are found, so the struct has to
   arrive zeroed. With a null io the callbacks keep their present values. */
void rtc_media_init(RtcMedia* media, const RtcMediaIo* io, uint32_t min_bitrate,
                    uint32_t max_bitrate, uint32_t video_ssrc, uint32_t rtx_ssrc,
                    uint32_t audio_ssrc) {
    if (!media) {
        return;
    }
    if (io) {
        media->io = *io;
    }
    rtc_mutex_init(&media->media_lock);
    rtc_mutex_init(&media->audio_lock);
    rtc_mutex_init(&media->stats_lock);
    rtc_rtp_stream_init(&media->video, video_ssrc, 0, DEFAULT_PAYLOAD_ROOM);
    rtc_rtp_stream_init(&media->audio, audio_ssrc, 0, 1200);
    media->rtx_ssrc = rtx_ssrc;
    media->rtx_sequence = 1;
    media->twcc_sequence = 1;
    media->pending_min = min_bitrate;
    media->pending_max = max_bitrate;
    rtc_cc_init(&media->cc, min_bitrate, max_bitrate);
    media->counters.estimate = media->counters.target = media->cc.target;
}

void rtc_media_destroy(RtcMedia* media) {
    if (!media) {
        return;
    }
    rtc_mutex_destroy(&media->media_lock);
    rtc_mutex_destroy(&media->audio_lock);
    rtc_mutex_destroy(&media->stats_lock);
}

void rtc_media_setup_video(RtcMedia* media, uint8_t payload_type, uint8_t rtx_payload_type,
                           int playout_delay_id, int transport_cc_id, uint16_t mtu) {
    uint16_t room = DEFAULT_PAYLOAD_ROOM;
    /* The room for payload only shrinks below the default: an mtu of 1000 gives 980, while 1500
       keeps 1180. A value of 40 or less, zero included, is ignored, which also keeps the
       subtraction from going negative. */
    if (mtu > 40 && mtu - 20 < DEFAULT_PAYLOAD_ROOM) {
        room = (uint16_t)(mtu - 20);
    }
    rtc_mutex_lock(&media->media_lock);
    rtc_rtp_stream_init(&media->video, media->video.ssrc, payload_type, room);
    rtc_rtp_stream_set_ext_id(&media->video, RTC_RTP_EXT_PLAYOUT_DELAY, playout_delay_id);
    rtc_rtp_stream_set_ext_id(&media->video, RTC_RTP_EXT_TRANSPORT_CC, transport_cc_id);
    rtc_mutex_unlock(&media->media_lock);
    media->rtx_payload_type = rtx_payload_type;
    uint32_t min = __atomic_load_n(&media->pending_min, __ATOMIC_ACQUIRE);
    uint32_t max = __atomic_load_n(&media->pending_max, __ATOMIC_ACQUIRE);
    __atomic_store_n(&media->pending_flag, 0, __ATOMIC_RELEASE);
    rtc_cc_init(&media->cc, min, max);
    rtc_mutex_lock(&media->stats_lock);
    media->counters.estimate = media->counters.target = media->cc.target;
    rtc_mutex_unlock(&media->stats_lock);
}

/* Zero stands for no audio: rtc_media_pump_audio discards waiting packets until a nonzero type is
   stored here. */
void rtc_media_set_audio(RtcMedia* media, uint8_t payload_type) {
    __atomic_store_n(&media->audio_payload_type, payload_type, __ATOMIC_RELEASE);
}

uint8_t rtc_media_audio_payload_type(RtcMedia* media) {
    return __atomic_load_n(&media->audio_payload_type, __ATOMIC_ACQUIRE);
}

/* ---- producers ---- */

int rtc_media_send_video(RtcMedia* media, const RtcVideoFrame* frame, uint64_t now_us) {
    if (!media || !frame || !frame->data || !frame->size) {
        return -1;
    }
    /* Held while the stream is read and advanced, because rtc_media_setup_video initialises the
       same stream again and the sender reports read it. */
    rtc_mutex_lock(&media->media_lock);
    RtpPacketizeContext ctx;
    rtc_packetize_context_init(&ctx, &media->queue, (uint8_t)rtc_rtp_header_length(&media->video),
                               rtc_rtp_twcc_offset(&media->video), now_us, wake_thunk, media);
    int n;
    if (frame->codec == RTC_VIDEO_CODEC_H265) {
        n = rtc_rtp_packetize_h265(&media->video, frame->data, frame->size,
                                   (int)frame->length_prefixed, frame->rtp_timestamp,
                                   (int)frame->key_frame, frame->vps, frame->vps_length, frame->sps,
                                   frame->sps_length, frame->pps, frame->pps_length, &ctx);
    } else {
        n = rtc_rtp_packetize_h264(&media->video, frame->data, frame->size,
                                   (int)frame->length_prefixed, frame->rtp_timestamp,
                                   (int)frame->key_frame, frame->sps, frame->sps_length, frame->pps,
                                   frame->pps_length, &ctx);
    }
    if (n >= 0) {
        media->video.last_send_us = now_us;
    }
    rtc_mutex_unlock(&media->media_lock);
    if (n >= 0) {
        rtc_mutex_lock(&media->stats_lock);
        media->counters.frames++;
        if (frame->key_frame) {
            media->counters.key_frames++;
        }
        rtc_mutex_unlock(&media->stats_lock);
    }
    /* Tested apart from n, since a frame that fails partway may already have committed packets
       that the pump has to send. */
    if (ctx.committed > 0) {
        io_wake(media);
    }
    /* Packets that found no room leave a gap later frames may depend on, so a key frame is
       requested. The callback runs after both locks are released. */
    if (ctx.overflow) {
        io_keyframe(media);
    }
    return n;
}

int rtc_media_send_audio(RtcMedia* media, const uint8_t* packet, size_t length,
                         uint32_t rtp_timestamp) {
    if (!media || !packet || length < 1 || length > RTC_AUDIO_MAX_PACKET) {
        return -1;
    }
    rtc_mutex_lock(&media->audio_lock);
    /* Producers advance audio_write under the lock, so a relaxed load is enough. audio_read is
       moved by the pump; the acquire load pairs with its release store, so a slot is not
       overwritten while the pump still reads it. */
    uint32_t w = __atomic_load_n(&media->audio_write, __ATOMIC_RELAXED);
    uint32_t r = __atomic_load_n(&media->audio_read, __ATOMIC_ACQUIRE);
    /* Unsigned subtraction gives the fill level even after the counters wrap: w = 2 and r =
       0xFFFFFFFE make 4. The slot index stays continuous across the wrap only if the slot count is
       a power of two. */
    if (w - r >= RTC_AUDIO_RING_SLOTS) {
        rtc_mutex_unlock(&media->audio_lock);
        return -2;
    }
    RtcAudioSlot* slot = &media->audio_ring[w % RTC_AUDIO_RING_SLOTS];
    memcpy(slot->data, packet, length);
    slot->length = (uint16_t)length;
    slot->timestamp = rtp_timestamp;
    /* Published last with release, so a pump that sees the new index also sees the finished slot. */
    __atomic_store_n(&media->audio_write, w + 1, __ATOMIC_RELEASE);
    rtc_mutex_unlock(&media->audio_lock);
    io_wake(media);
    return 0;
}

/* Does not touch the congestion state itself but leaves the limits for the next video pump. The
   values are stored before the flag, so whoever sees the flag sees them too. With bps zero the
   maximum stays, yet the minimum still becomes 300000. Several calls before a pump merge into one
   change. */
void rtc_media_set_max_bitrate(RtcMedia* media, uint32_t bps) {
    if (!media) {
        return;
    }
    __atomic_store_n(&media->pending_min, 300000u, __ATOMIC_RELEASE);
    if (bps) {
        __atomic_store_n(&media->pending_max, bps, __ATOMIC_RELEASE);
    }
    __atomic_store_n(&media->pending_flag, 1, __ATOMIC_RELEASE);
    io_wake(media);
}

/* ---- audio pump ---- */

void rtc_media_pump_audio(RtcMedia* media, RtcSrtp* srtp, int can_send, uint64_t now_us) {
    uint32_t r = __atomic_load_n(&media->audio_read, __ATOMIC_RELAXED);
    uint32_t w = __atomic_load_n(&media->audio_write, __ATOMIC_ACQUIRE);
    if (r == w) {
        return;
    }
    uint8_t pt = rtc_media_audio_payload_type(media);
    /* While sending is impossible the ring is emptied by moving the read index up to w, so old
       audio does not go out in a burst once the connection is ready. */
    if (!can_send || !srtp || !pt) {
        __atomic_store_n(&media->audio_read, w, __ATOMIC_RELEASE);
        return;
    }
    RtpStream* s = &media->audio;
    s->payload_type = pt;
    uint64_t packets = 0, bytes = 0;
    /* Has to hold the RTP header, up to RTC_AUDIO_MAX_PACKET payload bytes and whatever encryption
       appends, since the packet is encrypted in place. */
    uint8_t buffer[AUDIO_PACKET_CAPACITY];
    for (; r != w; r++) {
        const RtcAudioSlot* slot = &media->audio_ring[r % RTC_AUDIO_RING_SLOTS];
        if (slot->length >= 1 && slot->length <= RTC_AUDIO_MAX_PACKET) {
            /* the marker opens the stream's first talkspurt only */
            size_t header =
                rtc_rtp_write_header(s, buffer, s->packets == 0, s->sequence, slot->timestamp);
            memcpy(buffer + header, slot->data, slot->length);
            size_t length = header + slot->length;
            /* Advanced before encryption and sending, whatever their outcome. A failed packet then
               looks like a lost one to the receiver, and its number is not used again for other
               audio under the same key. */
            s->sequence++;
            if (rtc_srtp_protect(srtp, buffer, &length, sizeof buffer) == 0) {
                long sent = io_send(media, buffer, length);
                /* The counts move only when bytes went out. As the marker depends on s->packets,
                   it is repeated until a first packet has been sent. */
                if (sent > 0) {
                    s->packets++;
                    s->octets += slot->length;
                    s->last_timestamp = slot->timestamp;
                    s->last_send_us = now_us;
                    rtc_rtp_stream_count_sent(s, slot->length);
                    packets++;
                    bytes += (uint64_t)sent;
                }
            }
        }
        /* Released slot by slot, so a producer can reuse each one while the rest are still being
           sent. */
        __atomic_store_n(&media->audio_read, r + 1, __ATOMIC_RELEASE);
    }
    rtc_mutex_lock(&media->stats_lock);
    media->counters.audio_packets += packets;
    media->counters.audio_bytes += bytes;
    rtc_mutex_unlock(&media->stats_lock);
}

/* ---- video pump ---- */

static void add_dropped(RtcMedia* media, uint64_t n) {
    rtc_send_queue_count_overflow(&media->queue, n);
}

static uint32_t queue_read_index(RtcMedia* media) {
    return __atomic_load_n(&media->queue.read_index, __ATOMIC_RELAXED);
}

static void apply_pending_limits(RtcMedia* media, uint64_t now_us) {
    /* The flag is taken before the values are read. A change arriving in between raises it again,
       and the next pump applies the limits once more rather than missing them. */
    if (!__atomic_exchange_n(&media->pending_flag, 0, __ATOMIC_ACQ_REL)) {
        return;
    }
    uint32_t min = __atomic_load_n(&media->pending_min, __ATOMIC_ACQUIRE);
    uint32_t max = __atomic_load_n(&media->pending_max, __ATOMIC_ACQUIRE);
    rtc_cc_set_limits(&media->cc, min, max);
    uint32_t target = media->cc.target;
    rtc_mutex_lock(&media->stats_lock);
    media->counters.estimate = media->counters.target = target;
    rtc_mutex_unlock(&media->stats_lock);
    /* Compared with the last reported target so that the callback hears of changes only; it is
       called after stats_lock is released. */
    if (target != media->cc.last_reported) {
        media->cc.last_reported = target;
        media->cc.last_report_time = now_us;
        io_target(media, target);
    }
}

static void clear_head(RtcPacer* p) {
    p->head_prepared = 0;
    p->prepared_has_number = 0;
}

/* Puts the head packet into the history, numbers and encrypts it; 0, or -1
 * when it must be dropped. */
static int prepare_head(RtcMedia* media, RtcSendSlot* slot, RtcSrtp* srtp, uint64_t now_us) {
    RtcPacer* p = &media->pacer;
    if (slot->length < RTC_RTP_HEADER_SIZE || slot->length > RTC_SEND_QUEUE_PACKET_ROOM) {
        return -1;
    }
    size_t header =
        slot->header_length < RTC_RTP_HEADER_SIZE ? RTC_RTP_HEADER_SIZE : slot->header_length;
    if (header > slot->length) {
        return -1;
    }
    uint16_t seq = rtc_read_be16(slot->data + 2);
    /* The entry is chosen by sequence modulo the history size, so a newer packet overwrites an
       older one there. Lookups therefore compare the full sequence number. */
    RtxEntry* e = &media->history[seq % RTC_RTX_HISTORY_SIZE];
    e->sequence = seq;
    e->header_length = (uint16_t)header;
    e->payload_length = (uint16_t)(slot->length - header);
    e->twcc_offset = slot->twcc_offset;
    e->stored_us = now_us;
    e->last_rtx_us = 0;
    /* Copied before the transport number is written and before encryption, because a
       retransmission gets its own number, SSRC and sequence and is encrypted anew. */
    memcpy(e->packet, slot->data, slot->length);
    e->in_use = 1;
    /* The fixed RTP header takes 12 bytes and the extension header 4, so an offset below 16 cannot
       point at a number and means there is none. The two bytes must also lie inside the packet. */
    int numbered = slot->twcc_offset >= 16 && slot->length >= (size_t)slot->twcc_offset + 2;
    if (numbered) {
        rtc_write_be16(slot->data + slot->twcc_offset, media->twcc_sequence);
    }
    size_t length = slot->length;
    if (rtc_srtp_protect(srtp, slot->data, &length, RTC_SEND_QUEUE_SLOT_BYTES) != 0 || length < 1 ||
        length > RTC_SEND_QUEUE_SLOT_BYTES) {
        return -1;
    }
    p->prepared_has_number = numbered;
    /* The counter advances only after encryption succeeded, so a packet dropped above leaves no
       hole that feedback would show as loss. */
    if (numbered) {
        p->prepared_number = media->twcc_sequence++;
    }
    p->prepared_payload = e->payload_length;
    slot->length = (uint16_t)length;
    /* Marks the slot as already encrypted. If the socket refuses it, the next pass sends the same
       bytes instead of encrypting them a second time. */
    p->head_prepared = 1;
    p->prepared_slot = queue_read_index(media);
    return 0;
}

/* What one pass of the video pump did, applied once at its end. */
typedef struct PumpTally {
    uint64_t packets;
    uint64_t bytes;
    uint64_t dropped;
    int want_keyframe;
} PumpTally;

enum { PUMP_GO_ON, PUMP_STOP };

static void refill_budget(RtcPacer* p, const RtcPacingParams* pp, uint64_t now_us) {
    uint64_t elapsed = 0;
    if (p->last_refill_us) {
        elapsed = now_us > p->last_refill_us ? now_us - p->last_refill_us : 0;
        if (elapsed > REFILL_CAP_US) {
            elapsed = REFILL_CAP_US;
        }
    } else {
        p->budget = pp->burst;
    }
    /* The budget is in bytes and the rate in bits per second: 10000 us at 4000000 bit/s adds 5000
       bytes. The first call starts with a full burst, and a clock that went backwards adds
       nothing. */
    p->budget += (double)elapsed * pp->rate / 8 / 1000000;
    if (p->budget > pp->burst) {
        p->budget = pp->burst;
    }
    p->last_refill_us = now_us;
}

/* With the budget spent: a queue whose head is stale is dropped whole (a key
 * frame is wanted); the rest of a frame under way still goes out while the
 * link is calm; otherwise the pass stops until the budget allows. */
static int on_budget_spent(RtcMedia* media, const RtcSendSlot* slot, const RtcPacingParams* pp,
                           uint64_t now_us, PumpTally* tally, int* result) {
    RtcPacer* p = &media->pacer;
    /* The first comparison protects the unsigned subtraction from wrapping when the packet is
       stamped later than now_us. */
    if (now_us > slot->enqueue_us && now_us - slot->enqueue_us > STALE_QUEUE_US) {
        while (rtc_send_queue_peek(&media->queue)) {
            rtc_send_queue_pop(&media->queue);
            tally->dropped++;
        }
        clear_head(p);
        /* A full budget lets the requested key frame start without waiting for credit. */
        p->budget = pp->burst;
        p->frame_in_progress = 0;
        tally->want_keyframe = 1;
        return PUMP_STOP;
    }
    /* Bytes 4 to 7 hold the RTP timestamp, which SRTP leaves readable. A different value means the
       head belongs to the next frame, which has no claim to run over budget. */
    if (p->frame_in_progress && (slot->length < RTC_RTP_HEADER_SIZE ||
                                 rtc_read_be32(slot->data + 4) != p->frame_timestamp)) {
        p->frame_in_progress = 0;
    }
    if (!(p->frame_in_progress && rtc_pacing_link_calm(&media->cc, p->rtt_ms, now_us))) {
        p->wake_delay_us = rtc_pacing_wait_us(p->budget, pp->rate);
        *result = RTC_PUMP_BUDGET;
        return PUMP_STOP;
    }
    return PUMP_GO_ON;
}

/* The head packet went out with sent bytes. */
static void on_head_sent(RtcMedia* media, RtcSendSlot* slot, long sent, const RtcPacingParams* pp,
                         uint64_t now_us, PumpTally* tally) {
    RtcPacer* p = &media->pacer;
    p->blocked_since_us = 0;
    /* Congestion control learns of the packet only now that it has left, with its encrypted
       length, so time spent waiting in the queue is not taken for network delay. */
    if (p->prepared_has_number) {
        rtc_cc_on_packet_sent(&media->cc, p->prepared_number, now_us, slot->length, 0);
    }
    /* The top bit of the second byte is the marker on a frame's last packet: payload type 96 reads
       0xE0 with it and 0x60 without. */
    if (slot->data[1] & 0x80) {
        p->frame_in_progress = 0;
    } else {
        p->frame_in_progress = 1;
        p->frame_timestamp = rtc_read_be32(slot->data + 4);
    }
    p->budget -= (double)sent;
    /* Limits the debt a frame can build up while it runs over budget: with a burst of 10000, a
       budget of -9500 and 1200 bytes sent, the result is -10000, not -10700. */
    if (p->budget < -pp->burst) {
        p->budget = -pp->burst;
    }
    rtc_rtp_stream_count_sent(&media->video, p->prepared_payload);
    tally->packets++;
    tally->bytes += (uint64_t)sent;
    clear_head(p);
    /* Comes last because slot points into the queue, and popping gives that place back to the
       producer. */
    rtc_send_queue_pop(&media->queue);
}

/* The socket did not take the head packet (sent is would-block or no
 * buffers). The pass stops with that code, unless the socket has been stuck
 * for BLOCKED_DROP_US: then the packet and everything stale behind it are
 * dropped (a key frame is wanted) and the pass goes on. */
static int on_socket_blocked(RtcMedia* media, long sent, uint64_t now_us, PumpTally* tally,
                             int* result) {
    RtcPacer* p = &media->pacer;
    int code = sent == RTC_MEDIA_SEND_WOULD_BLOCK ? RTC_PUMP_WOULD_BLOCK : RTC_PUMP_NO_BUFFERS;
    /* Zero means not blocked, so a clock reading of zero is stored as 1. The first refusal only
       starts the timer; the prepared head stays in the queue. */
    if (p->blocked_since_us == 0) {
        p->blocked_since_us = now_us ? now_us : 1;
        *result = code;
        return PUMP_STOP;
    }
    if (now_us > p->blocked_since_us && now_us - p->blocked_since_us > BLOCKED_DROP_US) {
        /* the socket has been stuck: drop this packet and everything stale */
        rtc_send_queue_pop(&media->queue);
        tally->dropped++;
        clear_head(p);
        RtcSendSlot* slot;
        while ((slot = rtc_send_queue_peek(&media->queue)) != NULL && now_us > slot->enqueue_us &&
               now_us - slot->enqueue_us > BLOCKED_DROP_US) {
            rtc_send_queue_pop(&media->queue);
            tally->dropped++;
        }
        p->blocked_since_us = 0;
        p->frame_in_progress = 0;
        tally->want_keyframe = 1;
        /* The next packet is tried at once. If it is refused too, the cleared timer starts again
           and the pass stops, so fresh packets are kept. */
        return PUMP_GO_ON;
    }
    *result = code;
    return PUMP_STOP;
}

/* Asks for no key frame. A packet the socket refused is already in the history, so a NACK can
   still bring it back. */
static void drop_head(RtcMedia* media, PumpTally* tally) {
    media->pacer.frame_in_progress = 0;
    clear_head(&media->pacer);
    tally->dropped++;
    rtc_send_queue_pop(&media->queue);
}

static void finish_pump(RtcMedia* media, const PumpTally* tally) {
    if (tally->dropped) {
        add_dropped(media, tally->dropped);
    }
    rtc_mutex_lock(&media->stats_lock);
    media->counters.video_packets += tally->packets;
    media->counters.video_bytes += tally->bytes;
    rtc_mutex_unlock(&media->stats_lock);
    /* However many drops a pass made, at most one request follows, after stats_lock is released. */
    if (tally->want_keyframe) {
        io_keyframe(media);
    }
}

int rtc_media_pump_video(RtcMedia* media, RtcSrtp* srtp, int can_send, uint64_t now_us) {
    RtcPacer* p = &media->pacer;
    apply_pending_limits(media, now_us);
    p->wake_delay_us = 0;
    /* These packets are discarded without being counted as dropped and without a key frame
       request. A missing srtp, by contrast, leaves the queue as it is. */
    if (!can_send) {
        while (rtc_send_queue_peek(&media->queue)) {
            rtc_send_queue_pop(&media->queue);
        }
        clear_head(p);
        p->frame_in_progress = 0;
        return RTC_PUMP_IDLE;
    }
    if (!srtp) {
        return RTC_PUMP_IDLE;
    }
    RtcPacingParams pp = rtc_pacing_params(&media->cc, p->rtt_ms);
    refill_budget(p, &pp, now_us);

    int result = RTC_PUMP_IDLE;
    PumpTally tally = {0, 0, 0, 0};
    RtcSendSlot* slot;
    while ((slot = rtc_send_queue_peek(&media->queue)) != NULL) {
        if (p->budget < 0 &&
            on_budget_spent(media, slot, &pp, now_us, &tally, &result) == PUMP_STOP) {
            break;
        }
        /* The read index identifies the packet that was prepared. If it still matches, this head
           was encrypted in an earlier pass that the socket stopped, and it goes out unchanged. */
        if (!(p->head_prepared && p->prepared_slot == queue_read_index(media))) {
            clear_head(p);
            if (prepare_head(media, slot, srtp, now_us) != 0) {
                drop_head(media, &tally);
                continue;
            }
        }
        long sent;
        do {
            sent = io_send(media, slot->data, slot->length);
        } while (sent == RTC_MEDIA_SEND_INTERRUPTED);
        if (sent >= 0) {
            on_head_sent(media, slot, sent, &pp, now_us, &tally);
        } else if (sent == RTC_MEDIA_SEND_WOULD_BLOCK || sent == RTC_MEDIA_SEND_NO_BUFFERS) {
            if (on_socket_blocked(media, sent, now_us, &tally, &result) == PUMP_STOP) {
                break;
            }
        } else {
            /* any other error drops the packet */
            drop_head(media, &tally);
        }
    }
    finish_pump(media, &tally);
    return result;
}

int rtc_media_poll_timeout_ms(const RtcMedia* media, int pump_result) {
    if (pump_result == RTC_PUMP_BUDGET) {
        uint64_t us = media->pacer.wake_delay_us;
        if (us == 0) {
            return 1;
        }
        /* Rounded up so that the poll does not end before the budget allows a packet: 1200 us
           becomes 2 ms. The wait is kept between 1 and 15 ms. */
        uint64_t ms = (us + 999) / 1000;
        return ms < 1 ? 1 : ms > 15 ? 15 : (int)ms;
    }
    return pump_result == RTC_PUMP_NO_BUFFERS ? 2 : 15;
}

/* ---- NACK answers ---- */

void rtc_media_handle_nack(RtcMedia* media, RtcSrtp* srtp, int can_send, const uint16_t* list,
                           size_t count, uint64_t now_us) {
    if (!media->rtx_payload_type || !can_send || !srtp || !list) {
        return;
    }
    RtcPacingParams pp = rtc_pacing_params(&media->cc, media->pacer.rtt_ms);
    /* Takes whichever limit is nearer to zero: a burst of 8000 gives -2000, a burst of 40000 gives
       -4096. */
    double floor = -pp.burst / 4 > -4096 ? -pp.burst / 4 : -4096;
    uint64_t packets = 0, bytes = 0;
    uint8_t out[RTC_SEND_QUEUE_SLOT_BYTES];
    for (size_t i = 0; i < count && packets < RTC_NACK_MAX_RETRANSMISSIONS; i++) {
        RtxEntry* e = &media->history[list[i] % RTC_RTX_HISTORY_SIZE];
        /* Skips packets whose entry was overwritten or is too old, and those resent less than
           RTX_MIN_GAP_US ago, so a number repeated in the list is answered once. Skipped entries
           do not count towards the limit on retransmissions. */
        if (!e->in_use || e->sequence != list[i] || now_us < e->stored_us ||
            now_us - e->stored_us > RTX_MAX_AGE_US ||
            (e->last_rtx_us && now_us - e->last_rtx_us < RTX_MIN_GAP_US)) {
            continue;
        }
        size_t full = (size_t)e->header_length + e->payload_length;
        int numbered = e->twcc_offset >= 16 && full >= (size_t)e->twcc_offset + 2;
        uint16_t number = media->twcc_sequence;
        int n = rtc_rtx_build(e->packet, e->header_length, e->payload_length,
                              media->rtx_payload_type, media->rtx_ssrc, media->rtx_sequence,
                              numbered ? e->twcc_offset : 0, number, out);
        if (n < 0) {
            continue;
        }
        size_t length = (size_t)n;
        if (rtc_srtp_protect(srtp, out, &length, sizeof out) != 0 || length == 0) {
            continue;
        }
        /* This number has now been used for encryption, so it advances even if the send fails. The
           transport number waits for a successful send, as feedback refers to packets that left. */
        media->rtx_sequence++;
        long sent = io_send(media, out, length);
        if (sent <= 0) {
            continue;
        }
        if (numbered) {
            media->twcc_sequence++;
            rtc_cc_on_packet_sent(&media->cc, number, now_us, length, 1);
        }
        /* The charge stops at the floor, but a budget already below it
         * (the pacer may owe up to the whole burst) is left where it is:
         * a retransmission must never hand bytes back. */
        double charged = media->pacer.budget - (double)sent;
        /* With a floor of -4000 and 1200 bytes sent, a budget of -3500 becomes -4000, while one of
           -9000 stays at -9000. */
        if (charged < floor) {
            charged = media->pacer.budget < floor ? media->pacer.budget : floor;
        }
        media->pacer.budget = charged;
        e->last_rtx_us = now_us ? now_us : 1;
        packets++;
        bytes += (uint64_t)sent;
    }
    rtc_mutex_lock(&media->stats_lock);
    media->counters.rtx_packets += packets;
    media->counters.rtx_bytes += bytes;
    /* Retransmissions are part of the video totals as well, so adding the rtx counters to them
       would count these packets twice. */
    media->counters.video_packets += packets;
    media->counters.video_bytes += bytes;
    rtc_mutex_unlock(&media->stats_lock);
}

/* ---- RTCP ---- */

static int send_report(RtcMedia* media, RtcSrtp* srtp, uint8_t* sr) {
    size_t length = RTC_RTCP_SR_SIZE;
    if (rtc_srtp_protect_rtcp(srtp, sr, &length) != 0) {
        return 0;
    }
    if (io_send(media, sr, length) <= 0) {
        return 0;
    }
    rtc_mutex_lock(&media->stats_lock);
    media->counters.sr_sent++;
    rtc_mutex_unlock(&media->stats_lock);
    return 1;
}

int rtc_media_send_reports(RtcMedia* media, RtcSrtp* srtp, int can_send, uint64_t wall_clock_us,
                           uint64_t now_us) {
    if (!media || !can_send || !srtp) {
        return 0;
    }
    int sent = 0;
    uint8_t sr[SR_BUFFER];
    int built = 0;
    /* Only the building needs the lock; encryption and sending happen after it, so producers do
       not wait for the socket. The audio stream is read without a lock because the audio pump
       advances it, which means reports must not run alongside that pump. */
    rtc_mutex_lock(&media->media_lock);
    if (media->video.sent_packets > 0) {
        rtc_rtcp_write_sr(&media->video, 90000, wall_clock_us, now_us, sr);
        built = 1;
    }
    rtc_mutex_unlock(&media->media_lock);
    if (built) {
        sent += send_report(media, srtp, sr);
    }
    if (media->audio.sent_packets > 0) {
        rtc_rtcp_write_sr(&media->audio, 48000, wall_clock_us, now_us, sr);
        sent += send_report(media, srtp, sr);
    }
    return sent;
}

void rtc_media_handle_rtcp(RtcMedia* media, RtcSrtp* srtp, int can_send, uint8_t* datagram,
                           size_t length, uint64_t wall_clock_us, uint64_t now_us) {
    if (!media || !srtp || !datagram) {
        return;
    }
    /* Decrypts in place, so the caller's datagram is overwritten. A packet that fails here changes
       nothing further. */
    if (rtc_srtp_unprotect_rtcp(srtp, datagram, &length) != 0) {
        return;
    }
    RtcpSummary s;
    rtc_rtcp_parse(datagram, length, media->video.ssrc, wall_clock_us, &media->fir, &s);
    if (s.receiver_report || s.pli || s.fir || s.nack) {
        rtc_mutex_lock(&media->stats_lock);
        if (s.receiver_report) {
            media->counters.rr_received++;
            if (s.rtt_ms > 0) {
                media->counters.rtt_ms = s.rtt_ms;
            }
        }
        media->counters.pli += s.pli ? 1 : 0;
        media->counters.fir += s.fir ? 1 : 0;
        media->counters.nack += s.nack ? 1 : 0;
        rtc_mutex_unlock(&media->stats_lock);
        /* The pacer keeps its own copy, used without stats_lock. It is set before the NACK branch,
           so the pacing parameters computed there already use the new round-trip time. */
        if (s.receiver_report && s.rtt_ms > 0) {
            media->pacer.rtt_ms = s.rtt_ms;
        }
    }
    if (s.nack && s.nack_count > 0) {
        rtc_media_handle_nack(media, srtp, can_send, s.nack_list, s.nack_count, now_us);
    }
    /* The fixed part of a transport-wide feedback packet is 20 bytes long; anything shorter
       carries no usable report. */
    if (s.transport_cc && s.feedback_length >= 20) {
        uint32_t target = 0;
        int r = rtc_cc_on_feedback(&media->cc, s.feedback, s.feedback_length, now_us, &target);
        /* A negative result leaves the counters alone, zero refreshes them quietly, and a positive
           one also reports the new target. */
        if (r >= 0) {
            rtc_mutex_lock(&media->stats_lock);
            media->counters.estimate = media->counters.target = media->cc.target;
            rtc_mutex_unlock(&media->stats_lock);
        }
        if (r > 0) {
            io_target(media, target);
        }
    }
    /* A PLI and a FIR in the same datagram lead to one request. */
    if (s.pli || s.fir) {
        io_keyframe(media);
    }
}

/* Feeds a round-trip time to congestion control only; the pacer keeps the value taken from
   receiver reports. */
void rtc_media_apply_rtt(RtcMedia* media, double rtt_ms) {
    if (!media) {
        return;
    }
    uint32_t target = 0;
    if (rtc_cc_on_rtt(&media->cc, rtt_ms, &target)) {
        rtc_mutex_lock(&media->stats_lock);
        media->counters.estimate = media->counters.target = target;
        rtc_mutex_unlock(&media->stats_lock);
        io_target(media, target);
    }
}

void rtc_media_counters(RtcMedia* media, RtcMediaCounters* out) {
    if (!media || !out) {
        return;
    }
    rtc_mutex_lock(&media->stats_lock);
    *out = media->counters;
    rtc_mutex_unlock(&media->stats_lock);
    /* The drop count lives in the send queue, so it is filled in after the copy, outside
       stats_lock. */
    out->dropped = rtc_send_queue_overflows(&media->queue);
}

/* Lets one request through per interval, even with several threads asking. Zero means none was
   made yet, so a clock reading of zero is stored as 1, and a clock that went backwards opens the
   gate. */
int rtc_keyframe_gate(uint64_t* last_request_us, uint64_t now_us) {
    const uint64_t interval_us = (uint64_t)RTC_KEYFRAME_INTERVAL_MS * 1000u;
    uint64_t stamp = now_us ? now_us : 1;
    uint64_t last = __atomic_load_n(last_request_us, __ATOMIC_ACQUIRE);
    while (last == 0 || now_us < last || now_us - last >= interval_us) {
        /* On failure last is reloaded with the winner's stamp and the condition is tested again,
           so the losing thread normally finds the interval not yet over and returns 0. */
        if (__atomic_compare_exchange_n(last_request_us, &last, stamp, 0, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            return 1;
        }
    }
    return 0;
}

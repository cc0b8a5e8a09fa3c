/* The media side of a peer: the video and audio streams, the send queue and
 * its pacer, the retransmission history and NACK answers, sender reports,
 * RTCP feedback and the congestion controller.
 *
 * The peer embeds one RtcMedia in its allocation and reaches the network
 * only through the RtcMediaIo table: the media code never touches a socket
 * or a clock; every operation takes its now in monotonic microseconds
 * (now_us). Producers (send_video, send_audio) run on the caller's threads;
 * everything else runs on the peer's I/O thread. */
#ifndef RTC_MEDIA_RTC_MEDIA_H
#define RTC_MEDIA_RTC_MEDIA_H

#include <stddef.h>
#include <stdint.h>

#include "rtc/cc/rtc_cc.h"
#include "rtc/platform/rtc_platform.h"
#include "rtc/rtcp/rtc_rtcp.h"
#include "rtc/rtp/rtc_rtp_stream.h"
#include "rtc/rtp/rtc_send_queue.h"
#include "rtc/srtp/rtc_srtp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_RTX_HISTORY_SIZE 2048
#define RTC_AUDIO_RING_SLOTS 64
#define RTC_AUDIO_SLOT_BYTES 520
#define RTC_AUDIO_MAX_PACKET 480
#define RTC_NACK_MAX_RETRANSMISSIONS 24
#define RTC_KEYFRAME_INTERVAL_MS 300

/* What RtcMediaIo.send returns besides a byte count. */
#define RTC_MEDIA_SEND_ERROR (-1)
#define RTC_MEDIA_SEND_WOULD_BLOCK (-2)
#define RTC_MEDIA_SEND_NO_BUFFERS (-3)
#define RTC_MEDIA_SEND_INTERRUPTED (-4)

/* Results of rtc_media_pump_video. */
enum {
    RTC_PUMP_IDLE = 0,
    RTC_PUMP_WOULD_BLOCK = 1,
    RTC_PUMP_NO_BUFFERS = 2,
    RTC_PUMP_BUDGET = 3,
};

typedef struct RtcMediaIo {
    /* One datagram to the selected path: bytes sent or an RTC_MEDIA_SEND_ code. */
    long (*send)(void* user, const uint8_t* data, size_t length);
    /* Wakes the I/O thread; any thread. */
    void (*wake)(void* user);
    /* A key frame is wanted (the peer rate-limits, see rtc_keyframe_gate). */
    void (*request_keyframe)(void* user);
    /* The controller has a new target to report. */
    void (*target_bitrate)(void* user, uint32_t bps);
    void* user;
} RtcMediaIo;

/* The video codec the answer settled on, which every access unit is in. */
typedef enum RtcVideoCodec {
    RTC_VIDEO_CODEC_H264 = 0,
    RTC_VIDEO_CODEC_H265 = 1,
} RtcVideoCodec;

/* One access unit, as the viewer session hands it over. */
typedef struct RtcVideoFrame {
    RtcVideoCodec codec;
    const uint8_t* data;
    size_t size;
    uint32_t length_prefixed;
    uint32_t rtp_timestamp;
    uint32_t key_frame;
    const uint8_t* vps;
    size_t vps_length;
    const uint8_t* sps;
    size_t sps_length;
    const uint8_t* pps;
    size_t pps_length;
} RtcVideoFrame;

typedef struct RtcMediaCounters {
    uint64_t video_packets; /* RTP and RTX packets on the video path */
    uint64_t video_bytes;   /* as sent, after SRTP */
    uint64_t frames;
    uint64_t key_frames;
    uint64_t pli;
    uint64_t fir;
    uint64_t nack;
    uint64_t rtx_packets;
    uint64_t rtx_bytes;
    uint64_t sr_sent;
    uint64_t rr_received;
    uint64_t audio_packets;
    uint64_t audio_bytes;
    uint64_t dropped;
    double rtt_ms;
    uint32_t estimate;
    uint32_t target;
} RtcMediaCounters;

typedef struct RtxEntry {
    uint16_t sequence;
    uint16_t header_length;
    uint16_t payload_length;
    uint8_t twcc_offset;
    uint8_t in_use;
    uint64_t stored_us;
    uint64_t last_rtx_us; /* 0 = never */
    uint8_t packet[RTC_SEND_QUEUE_SLOT_BYTES];
} RtxEntry;

typedef struct RtcAudioSlot {
    uint8_t data[RTC_AUDIO_SLOT_BYTES];
    uint16_t length;
    uint32_t timestamp;
} RtcAudioSlot;

typedef struct RtcPacer {
    double budget; /* bytes */
    uint64_t last_refill_us;
    uint64_t wake_delay_us;
    int head_prepared;
    uint32_t prepared_slot;
    uint16_t prepared_number;
    int prepared_has_number;
    uint16_t prepared_payload; /* plain payload bytes of the prepared packet */
    int frame_in_progress;
    uint32_t frame_timestamp;
    uint64_t blocked_since_us;
    double rtt_ms;
} RtcPacer;

typedef struct RtcMedia {
    RtcMediaIo io;
    RtcMutex media_lock; /* the video stream, for the producer and the report builder */
    RtcMutex audio_lock; /* the producer side of the audio ring */
    RtcMutex stats_lock;

    RtpStream video;
    RtpStream audio;
    uint32_t rtx_ssrc;
    uint8_t rtx_payload_type; /* 0 = no RTX */
    RtcpFirState fir;

    RtcSendQueue queue;
    RtxEntry history[RTC_RTX_HISTORY_SIZE];
    uint16_t rtx_sequence;
    uint16_t twcc_sequence;

    RtcAudioSlot audio_ring[RTC_AUDIO_RING_SLOTS];
    uint32_t audio_write; /* atomics */
    uint32_t audio_read;
    uint8_t audio_payload_type; /* atomic; 0 = no audio */

    RtcPacer pacer;
    CongestionController cc;
    uint32_t pending_min; /* atomics */
    uint32_t pending_max;
    int pending_flag;

    RtcMediaCounters counters; /* under stats_lock, but dropped: see rtc_media_counters */
} RtcMedia;

/* Sets up a zero-filled RtcMedia: locks, SSRCs, counters at 1, the
 * controller with min and max. */
void rtc_media_init(RtcMedia* media, const RtcMediaIo* io, uint32_t min_bitrate,
                    uint32_t max_bitrate, uint32_t video_ssrc, uint32_t rtx_ssrc,
                    uint32_t audio_ssrc);
/* Deletes the locks. */
void rtc_media_destroy(RtcMedia* media);

/* The negotiated video stream, at accept time: payload room from the MTU
 * (MTU - 20, at most 1,180; 40 or less gives 1,180), the header-extension
 * ids, the RTX payload type (0 = none); the controller restarts with the
 * pending limits. */
void rtc_media_setup_video(RtcMedia* media, uint8_t payload_type, uint8_t rtx_payload_type,
                           int playout_delay_id, int transport_cc_id, uint16_t mtu);
/* The audio stream's payload type; 0 turns audio off. */
void rtc_media_set_audio(RtcMedia* media, uint8_t payload_type);
uint8_t rtc_media_audio_payload_type(RtcMedia* media);

/* Producer: packetizes one access unit into the send queue. Packets queued,
 * or -1 when the queue or a packet's room failed (then a key frame is
 * requested). The caller has checked that media may be sent. */
int rtc_media_send_video(RtcMedia* media, const RtcVideoFrame* frame, uint64_t now_us);
/* Producer: queues one Opus packet. 0, -1 for a length outside 1..480, -2
 * when the ring is full. */
int rtc_media_send_audio(RtcMedia* media, const uint8_t* packet, size_t length,
                         uint32_t rtp_timestamp);

/* The limits the I/O thread applies at its next video pump (any thread). */
void rtc_media_set_max_bitrate(RtcMedia* media, uint32_t bps);

/* I/O thread. can_send: a path is selected and media is ready; srtp may be
 * null (then nothing is sent). */
void rtc_media_pump_audio(RtcMedia* media, RtcSrtp* srtp, int can_send, uint64_t now_us);
int rtc_media_pump_video(RtcMedia* media, RtcSrtp* srtp, int can_send, uint64_t now_us);
/* Poll time-out in ms for the last pump result. */
int rtc_media_poll_timeout_ms(const RtcMedia* media, int pump_result);
void rtc_media_handle_nack(RtcMedia* media, RtcSrtp* srtp, int can_send, const uint16_t* list,
                           size_t count, uint64_t now_us);
/* Sender reports for the streams that sent anything: 0, 1 or 2. */
int rtc_media_send_reports(RtcMedia* media, RtcSrtp* srtp, int can_send, uint64_t wall_clock_us,
                           uint64_t now_us);
/* An SRTCP compound from the browser, decrypted in place. */
void rtc_media_handle_rtcp(RtcMedia* media, RtcSrtp* srtp, int can_send, uint8_t* datagram,
                           size_t length, uint64_t wall_clock_us, uint64_t now_us);
/* A round-trip sample for the start-up boost (reports a raised target). */
void rtc_media_apply_rtt(RtcMedia* media, double rtt_ms);

void rtc_media_counters(RtcMedia* media, RtcMediaCounters* out);

/* The key-frame rate limit: 1 when the caller may fire the request now
 * (at most once per RTC_KEYFRAME_INTERVAL_MS across threads). */
int rtc_keyframe_gate(uint64_t* last_request_us, uint64_t now_us);

#ifdef __cplusplus
}
#endif

#endif

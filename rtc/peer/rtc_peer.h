/* The peer connection: answers one browser's offer, runs ICE, DTLS, SRTP
 * and the data channels on its own I/O thread, and sends the video and
 * audio its caller pushes. Answer-only, send-only for media, always the
 * ICE-controlled agent and the DTLS server. */
#ifndef RTC_PEER_RTC_PEER_H
#define RTC_PEER_RTC_PEER_H

#include <stddef.h>
#include <stdint.h>

#include "rtc/media/rtc_media.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_PEER_DEFAULT_MAX_BITRATE 25000000u
#define RTC_PEER_DEFAULT_MIN_BITRATE 300000u
#define RTC_PEER_DEFAULT_MTU 1200
#define RTC_PEER_DEFAULT_MESSAGE_SIZE 65536u
#define RTC_PEER_MAX_MESSAGE_SIZE 262144u
#define RTC_PEER_MIN_ANSWER_CAPACITY 256

/* Results of the functions below: 0 (or a count) on success, else one of
 * these. The values are stable: callers show them in messages. */
#define RTC_PEER_OK 0
#define RTC_PEER_ERR_ARGS (-1)             /* a null, empty or oversized argument */
#define RTC_PEER_ERR_ALREADY_ACCEPTED (-2) /* an offer was accepted before */
#define RTC_PEER_ERR_BAD_OFFER (-3)        /* the offer cannot be used */
#define RTC_PEER_ERR_VIDEO_CHANGED (-4)    /* the offer changes the running video */
#define RTC_PEER_ERR_ANSWER_SPACE (-5)     /* the answer does not fit its buffer */
#define RTC_PEER_ERR_NO_THREAD (-6)        /* the I/O thread did not start */
#define RTC_PEER_ERR_SETUP (-7)            /* SCTP or DTLS set-up failed */
#define RTC_PEER_ERR_NOT_ACCEPTED (-8)     /* no offer accepted yet, or closing */
#define RTC_PEER_ERR_NOT_READY (-9)        /* media is not ready yet */
#define RTC_PEER_ERR_NO_CHANNEL (-10)      /* no data channel to send on */
#define RTC_PEER_ERR_QUEUE_FULL (-11)      /* the send queue or ring is full */
#define RTC_PEER_ERR_NO_MEMORY (-12)
#define RTC_PEER_ERR_NO_MEDIA_PORT (-13) /* every port of the media range is taken */

typedef struct RtcPeer RtcPeer;

typedef struct RtcPeerConfig {
    void* user;
    void (*on_connected)(void* user);
    void (*on_closed)(void* user);
    void (*on_keyframe_request)(void* user);
    void (*on_target_bitrate)(void* user, uint32_t bps);
    /* A data channel opened on an SCTP stream, with the label it was given. */
    void (*on_datachannel_open)(void* user, uint16_t stream, const char* label);
    /* One message of a data channel: its stream and its payload protocol id
     * (RTC_SCTP_PPID_TEXT, _BINARY or their _EMPTY forms, rtc/sctp). */
    void (*on_datachannel_message)(void* user, uint16_t stream, uint32_t ppid, const uint8_t* data,
                                   size_t length);
    uint32_t max_bitrate; /* 0: 25,000,000 */
    uint32_t min_bitrate; /* 0: 300,000 */
    uint16_t mtu;         /* 0: 1,200 */
    int32_t overlay_only;
    /* The media socket takes the first free UDP port of
     * media_port_first .. media_port_first + media_port_count - 1, so that a
     * firewall can open exactly that range; a count of 0 takes an ephemeral
     * port. */
    uint16_t media_port_first;
    uint16_t media_port_count;
} RtcPeerConfig;

typedef struct RtcPeerStats {
    int32_t media_ready;
    int32_t ice_connected;
    int32_t dtls_connected;
    uint64_t video_packets;
    uint64_t video_bytes;
    uint64_t frames;
    uint64_t key_frames;
    uint64_t pli;
    uint64_t fir;
    uint64_t nack;
    uint64_t rtx_packets;
    uint64_t rtx_bytes;
    uint64_t sr_sent;
    uint64_t rr_received;
    uint64_t dropped;
    uint64_t audio_packets;
    uint64_t audio_bytes;
    double rtt_ms;
    uint32_t estimate;
    uint32_t target;
    RtcVideoCodec video_codec;
    uint8_t h264_payload_type;
    uint8_t video_payload_type;
    uint8_t rtx_payload_type;
    uint8_t transport_cc_id;
    uint8_t audio_payload_type;
    int32_t audio_enabled;
    int32_t audio_stereo;
    int32_t sctp_established;
    int32_t datachannel_open;
    char profile_level_id[16];
    char video_fmtp[128];
} RtcPeerStats;

/* A new peer with its sockets open, or null. config may be null. */
RtcPeer* rtc_peer_create(const RtcPeerConfig* config);
/* The same with the reason of a failure: RTC_PEER_OK and *out set, or
 * RTC_PEER_ERR_NO_MEDIA_PORT, RTC_PEER_ERR_NO_MEMORY or RTC_PEER_ERR_SETUP
 * and *out null. */
int rtc_peer_open(const RtcPeerConfig* config, RtcPeer** out);
/* Stops the I/O thread and frees the peer; may be called from a callback. */
void rtc_peer_destroy(RtcPeer* peer);
/* "H265" or "HEVC" (any case) asks for H.265 in the next answer. */
void rtc_peer_set_preferred_codec(RtcPeer* peer, const char* name);
void rtc_peer_set_max_bitrate(RtcPeer* peer, uint32_t bps);
/* RTC_PEER_OK, RTC_PEER_ERR_ARGS, _ALREADY_ACCEPTED, _BAD_OFFER, _SETUP,
 * _ANSWER_SPACE or _NO_THREAD. */
int rtc_peer_accept_offer(RtcPeer* peer, const char* offer, const char* const* addresses,
                          size_t address_count, char* answer, size_t capacity);
/* RTC_PEER_OK, RTC_PEER_ERR_ARGS, _NOT_ACCEPTED, _BAD_OFFER, _VIDEO_CHANGED,
 * _ANSWER_SPACE or _NO_MEMORY. */
int rtc_peer_renegotiate(RtcPeer* peer, const char* offer, const char* const* addresses,
                         size_t address_count, char* answer, size_t capacity);
void rtc_peer_get_stats(RtcPeer* peer, RtcPeerStats* out);
/* RTC_PEER_OK (also when dropped before media is ready), RTC_PEER_ERR_ARGS
 * (a bad packet) or RTC_PEER_ERR_QUEUE_FULL. */
int rtc_peer_send_audio(RtcPeer* peer, const uint8_t* packet, size_t length,
                        uint32_t rtp_timestamp);
/* RTP packets queued, 0 when media cannot be sent yet, RTC_PEER_ERR_ARGS for
 * a missing frame, or RTC_PEER_ERR_QUEUE_FULL when the send queue could not
 * take it (a key frame is then requested). The frame's packets are
 * stamped with the engine's monotonic clock (rtc_now_us), read here on the
 * caller's thread. */
int rtc_peer_send_video(RtcPeer* peer, const RtcVideoFrame* frame);
/* RTC_PEER_OK, RTC_PEER_ERR_ARGS (a bad length), _NO_CHANNEL (no
 * association or no open channel), _NOT_READY or _QUEUE_FULL. */
int rtc_peer_send_data(RtcPeer* peer, const void* data, size_t length);

/* A short English text for a result of the functions above ("ok" for 0 and
 * counts, "unknown result" for a value that is none of them). */
const char* rtc_peer_result_text(int result);

#ifdef __cplusplus
}
#endif

#endif

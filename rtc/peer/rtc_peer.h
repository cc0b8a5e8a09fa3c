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

typedef struct RtcPeer RtcPeer;

typedef struct RtcPeerConfig {
    void* user;
    void (*on_connected)(void* user);
    void (*on_closed)(void* user);
    void (*on_keyframe_request)(void* user);
    void (*on_target_bitrate)(void* user, uint32_t bps);
    void (*on_datachannel_open)(void* user, const char* label);
    void (*on_datachannel_message)(void* user, const uint8_t* data, size_t length);
    uint32_t max_bitrate; /* 0: 25,000,000 */
    uint32_t min_bitrate; /* 0: 300,000 */
    uint16_t mtu;         /* 0: 1,200 */
    int32_t overlay_only;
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
    int32_t video_codec; /* 0 = H.264, 1 = H.265 */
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
/* Stops the I/O thread and frees the peer; may be called from a callback. */
void rtc_peer_destroy(RtcPeer* peer);
/* "H265" or "HEVC" (any case) asks for H.265 in the next answer. */
void rtc_peer_set_preferred_codec(RtcPeer* peer, const char* name);
void rtc_peer_set_max_bitrate(RtcPeer* peer, uint32_t bps);
/* 0; -1 arguments; -2 already accepted; -3 unusable offer; -4 SCTP or DTLS
 * set-up failed; -5 the answer does not fit; -6 no I/O thread. */
int rtc_peer_accept_offer(RtcPeer* peer, const char* offer, const char* const* addresses,
                          size_t address_count, char* answer, size_t capacity);
/* 0; -1 arguments; -2 nothing accepted or closing; -3 unusable offer; -4 the
 * video section changed; -5 the answer does not fit. */
int rtc_peer_renegotiate(RtcPeer* peer, const char* offer, const char* const* addresses,
                         size_t address_count, char* answer, size_t capacity);
void rtc_peer_get_stats(RtcPeer* peer, RtcPeerStats* out);
/* 0 (also when dropped before media is ready), -1 bad packet, -2 ring full. */
int rtc_peer_send_audio(RtcPeer* peer, const uint8_t* packet, size_t length,
                        uint32_t rtp_timestamp);
/* RTP packets queued, 0 when media cannot be sent yet, -1 on failure. The
 * frame's packets are stamped with the engine's monotonic clock
 * (rtc_now_us), read here on the caller's thread. */
int rtc_peer_send_video(RtcPeer* peer, const RtcVideoFrame* frame);
/* 0, -1 no association or bad length, -2 media not ready, or the
 * association's send result. */
int rtc_peer_send_data(RtcPeer* peer, const void* data, size_t length);

#ifdef __cplusplus
}
#endif

#endif

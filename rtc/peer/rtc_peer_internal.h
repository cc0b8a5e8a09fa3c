/* The peer's one allocation, shared by the interface (rtc_peer.c) and its
 * I/O thread (rtc_peer_io.c). */
#ifndef RTC_PEER_RTC_PEER_INTERNAL_H
#define RTC_PEER_RTC_PEER_INTERNAL_H

#include <pthread.h>

#include "rtc/dtls/rtc_dtls.h"
#include "rtc/ice/rtc_ice_agent.h"
#include "rtc/media/rtc_media.h"
#include "rtc/peer/rtc_peer.h"
#include "rtc/platform/rtc_platform.h"
#include "rtc/sctp/rtc_sctp.h"
#include "rtc/sdp/sdp_offer.h"
#include "rtc/srtp/rtc_srtp.h"

#ifdef __cplusplus
extern "C" {
#endif

struct RtcPeer {
    RtcPeerConfig config;

    rtc_socket_t media_socket;
    int dual_stack;
    uint16_t local_port;
    rtc_socket_t wake_socket;

    char ufrag[9];
    char pwd[25];
    char preferred_codec[16];
    uint64_t tie_breaker;
    uint32_t video_ssrc;
    uint32_t rtx_ssrc;
    uint32_t audio_ssrc;
    uint32_t session_version;

    /* Only the I/O thread touches the agent once it runs. */
    RtcIceAgent ice;

    SdpOffer offer;
    int accepted;

    RtcDtls* dtls;
    RtcSctp* sctp;
    uint32_t max_message_size; /* atomic */
    RtcSrtp* srtp;             /* atomic pointer */

    int video_enabled; /* atomic */
    int audio_enabled; /* atomic */
    int audio_stereo;  /* atomic */

    RtcMedia media;

    pthread_t thread;
    pthread_t thread_id;
    int running;

    /* lifecycle, atomics */
    int closing;
    int free_on_exit;
    int media_ready;
    int dtls_connected;
    int failed;
    int closed_notified;
    uint64_t last_keyframe_us;
};

/* The video, RTX and audio SSRCs from three random values: none is zero
 * and no two are equal. */
void rtc_peer_choose_ssrcs(const uint32_t random[3], uint32_t out[3]);

/* Any thread. rtc_peer_request_keyframe reads the engine's clock
 * (rtc_now_us) for the key-frame rate limit. */
void rtc_peer_wake(RtcPeer* peer);
void rtc_peer_request_keyframe(RtcPeer* peer);
int rtc_peer_closing(const RtcPeer* peer);

/* I/O thread. */
void rtc_peer_fail(RtcPeer* peer);
void* rtc_io_thread(void* peer);
void rtc_peer_free(RtcPeer* peer);

#ifdef __cplusplus
}
#endif

#endif

/* Reads a browser's SDP offer into the record the answer writer needs. */
#ifndef RTC_SDP_SDP_OFFER_H
#define RTC_SDP_SDP_OFFER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_SDP_MAX_MLINES 8
#define RTC_SDP_MAX_BUNDLE 8
#define RTC_SDP_MAX_CANDIDATES 16
#define RTC_SDP_MAX_ICE_CREDENTIAL 256

/* Header-extension URIs, compared exactly and written back in the answer. */
#define RTC_SDP_PLAYOUT_DELAY_URI "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay"
#define RTC_SDP_TRANSPORT_CC_URI \
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"

enum {
    RTC_SDP_SETUP_ACTPASS = 0,
    RTC_SDP_SETUP_ACTIVE = 1,
    RTC_SDP_SETUP_PASSIVE = 2,
};

enum {
    RTC_SDP_SENDRECV = 0,
    RTC_SDP_RECVONLY = 1,
    RTC_SDP_SENDONLY = 2,
    RTC_SDP_INACTIVE = 3,
};

enum {
    RTC_SDP_CODEC_H264 = 0,
    RTC_SDP_CODEC_H265 = 1,
};

typedef struct SdpMline {
    char media[16];
    uint16_t port;
    char proto[32];
    char format[32]; /* first format token */
    char mid[32];
    int32_t bundle_only;
    int32_t direction; /* RTC_SDP_SENDRECV ... RTC_SDP_INACTIVE */
} SdpMline;

typedef struct SdpCandidate {
    char address[64];
    uint16_t port;
} SdpCandidate;

typedef struct SdpOffer {
    char ice_ufrag[RTC_SDP_MAX_ICE_CREDENTIAL + 1];
    char ice_pwd[RTC_SDP_MAX_ICE_CREDENTIAL + 1];
    char fingerprint[128]; /* SHA-256, upper-cased */
    int32_t setup;         /* RTC_SDP_SETUP_* */

    int32_t video_present;
    char video_mid[32];
    int32_t video_codec; /* RTC_SDP_CODEC_* */
    uint8_t video_pt;
    uint8_t h264_pt; /* video_pt for H.264, else 0 */
    uint8_t rtx_pt;  /* 0 = none */
    char profile_level_id[16];
    int32_t packetization_mode;
    char video_fmtp[128];
    int32_t rtcp_mux;
    int32_t fb_nack;
    int32_t fb_nack_pli;
    int32_t fb_ccm_fir;
    int32_t fb_transport_cc;
    uint8_t playout_delay_id; /* 1..14, 0 = not offered */
    uint8_t transport_cc_id;  /* 1..14, 0 = not offered */

    int32_t audio_enabled;
    char audio_mid[32];
    uint8_t opus_pt; /* 0 = none */
    int32_t stereo;
    char audio_fmtp[128];

    int32_t datachannel_present;
    char app_mid[32];
    uint16_t sctp_port;
    uint32_t max_message_size;

    int32_t video_index; /* m-line indexes, -1 = none */
    int32_t audio_index;
    int32_t app_index;

    SdpMline mlines[RTC_SDP_MAX_MLINES];
    int32_t mline_count;

    char bundle[RTC_SDP_MAX_BUNDLE][32];
    int32_t bundle_count;

    SdpCandidate candidates[RTC_SDP_MAX_CANDIDATES];
    int32_t candidate_count;
} SdpOffer;

/* Parses offer text into out (zero-filled first). preferred_codec "H265" or
 * "HEVC" (any case) picks H.265 when the offer has it; null or anything else
 * prefers H.264. Returns 0, -1 for a null offer or record, -2 for an offer
 * that cannot be used. */
int rtc_sdp_parse_offer(const char* offer, const char* preferred_codec, SdpOffer* out);

/* Ranking of offered payload types; the higher score wins. H.264: the
 * packetization mode 1, then the level, then the profile (High, Main,
 * Constrained Baseline, the rest). */
int rtc_sdp_h264_score(const char* profile_level_id, int packetization_mode);
int rtc_sdp_h265_score(int profile_id, int level_id, int max_recv_level_id);

#ifdef __cplusplus
}
#endif

#endif

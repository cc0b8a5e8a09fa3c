/* The peer's ICE agent: always controlled, host candidates only, one UDP
 * socket. Connectivity and consent checks, the transaction table and the
 * path rules, driven by the I/O loop with an explicit clock. */
#ifndef RTC_ICE_RTC_ICE_AGENT_H
#define RTC_ICE_RTC_ICE_AGENT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "rtc/ice/rtc_stun.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_ICE_MAX_CANDIDATES 16
#define RTC_ICE_CONSENT_TIMEOUT_MS 30000

typedef struct RtcIceCallbacks {
    void* user;
    /* Sends one datagram; bytes sent or negative. */
    long (*send)(void* user, const uint8_t* data, size_t length, const struct sockaddr* to,
                 socklen_t to_length);
    /* The selected path answered a check with 403: consent was revoked. */
    void (*on_failed)(void* user);
    /* A round-trip sample of the selected path, in ms, while media is ready. */
    void (*on_rtt)(void* user, double ms);
} RtcIceCallbacks;

typedef struct RtcIcePath {
    struct sockaddr_storage address;
    socklen_t length;
} RtcIcePath;

typedef struct RtcIceAgent {
    RtcIceCallbacks callbacks;
    char local_ufrag[65];
    char local_pwd[65];
    char remote_ufrag[257];
    char remote_pwd[257];
    uint64_t tie_breaker;
    int overlay_only;

    StunTransaction checks[RTC_STUN_MAX_CHECKS];
    int check_count; /* at most 32 */
    int next_check;

    RtcIcePath remote[RTC_ICE_MAX_CANDIDATES];
    int remote_count;

    RtcIcePath selected;
    int selected_valid;
    int nominated;
    RtcIcePath alternate;
    int alternate_pending;
    uint64_t last_consent_us;
    int ice_connected;

    /* Set by the owner as its state changes. */
    int dtls_connected;
    int media_ready;
    /* The connection's round-trip time in ms (0 = not known yet); the owner
     * may update it from other measurements. */
    double rtt_ms;
} RtcIceAgent;

/* Resets the agent. Credentials longer than the fields are refused (-1). */
int rtc_ice_agent_init(RtcIceAgent* agent, const char* local_ufrag, const char* local_pwd,
                       uint64_t tie_breaker, int overlay_only, const RtcIceCallbacks* callbacks);
int rtc_ice_agent_set_remote(RtcIceAgent* agent, const char* remote_ufrag, const char* remote_pwd);

/* Adds an offered candidate in the media socket's family (see
 * rtc_addr_normalize). 0, or -1 when it is skipped (not a literal address,
 * outside the overlay in overlay-only mode, wrong family, table full). */
int rtc_ice_agent_add_candidate(RtcIceAgent* agent, const char* address, uint16_t port,
                                int dual_stack);

/* One Binding request to address, recorded in the check table. 0 or -1. */
int rtc_ice_agent_send_binding_request(RtcIceAgent* agent, const struct sockaddr* address,
                                       socklen_t length, uint64_t now_us);

/* The timer's checks: the selected path (and a pending alternate) once
 * connected, else every remote candidate. */
void rtc_ice_agent_send_checks(RtcIceAgent* agent, uint64_t now_us);

int rtc_ice_agent_select_path(RtcIceAgent* agent, const struct sockaddr* address, socklen_t length);
int rtc_ice_agent_set_alternate(RtcIceAgent* agent, const struct sockaddr* address,
                                socklen_t length);

/* Handles a STUN datagram from source: answers valid requests and applies
 * the path rules. Returns the rtc_stun_process result. */
int rtc_ice_agent_on_stun(RtcIceAgent* agent, const uint8_t* data, size_t length,
                          const struct sockaddr* source, socklen_t source_length, uint64_t now_us);

/* 1 when media is ready and the last consent is more than 30 s old. */
int rtc_ice_agent_consent_expired(const RtcIceAgent* agent, uint64_t now_us);

#ifdef __cplusplus
}
#endif

#endif

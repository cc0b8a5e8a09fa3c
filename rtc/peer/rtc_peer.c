/*
 * Builds one peer out of its ICE, DTLS, SCTP and media layers, answers offers for it and hands the
 * caller's audio, video and data to those layers. The lower layers call back through small static
 * functions that take the peer as their user pointer: data-channel packets go from SCTP through
 * DTLS to the media socket, while media goes to that socket directly. The caller opens a peer,
 * accepts one offer, which starts the I/O thread, and may then send and renegotiate until it
 * destroys the peer. Caller threads and the I/O thread share state through atomic flags such as
 * media_ready and closing, read with LOAD and written with STORE.
 */
#include "rtc/peer/rtc_peer.h"

#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "rtc/peer/rtc_peer_internal.h"
#include "rtc/sdp/sdp_answer.h"

/* Acquire loads pair with release stores: a thread that sees a flag set through STORE also sees
   what the storing thread wrote before it. */
#define LOAD(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define STORE(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)

/* 1 MiB, asked for in each direction of the media socket. */
#define SOCKET_BUFFER_BYTES (1 << 20)

int rtc_peer_closing(const RtcPeer* peer) {
    return LOAD(&peer->closing);
}

/* Sends one byte through a socket that is connected to itself, which is why no address is passed,
   so a thread polling that socket wakes up. The byte's value carries nothing and the send result
   is ignored. A peer without a wake socket, as during a failed open, is skipped. */
void rtc_peer_wake(RtcPeer* peer) {
    if (peer == NULL || peer->wake_socket == RTC_INVALID_SOCKET) {
        return;
    }
    uint8_t one = 1;
    rtc_udp_send_to(peer->wake_socket, &one, 1, NULL, 0);
}

void rtc_peer_request_keyframe(RtcPeer* peer) {
    if (peer->config.on_keyframe_request == NULL || rtc_peer_closing(peer)) {
        return;
    }
    /* The gate comes last because passing it uses up the current 300 ms interval; a request that
       could not be delivered anyway must not do that. */
    if (rtc_keyframe_gate(&peer->last_keyframe_us, rtc_now_us())) {
        peer->config.on_keyframe_request(peer->config.user);
    }
}

/* Takes the peer out of service after a failure and tells the caller once. The ready flags are
   cleared and failed is set before the callback, so the callback already sees the final state. The
   ICE agent keeps its own copies of two flags, which have to follow. */
void rtc_peer_fail(RtcPeer* peer) {
    STORE(&peer->media_ready, 0);
    STORE(&peer->dtls_connected, 0);
    peer->ice.media_ready = 0;
    peer->ice.dtls_connected = 0;
    STORE(&peer->failed, 1);
    /* Only the call that changes closed_notified from 0 to 1 may run on_closed, so repeated
       failures report once. A peer that is already closing reports nothing, since its owner asked
       for the end. */
    int expected = 0;
    if (__atomic_compare_exchange_n(&peer->closed_notified, &expected, 1, 0, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE) &&
        peer->config.on_closed != NULL && !rtc_peer_closing(peer)) {
        peer->config.on_closed(peer->config.user);
    }
}

/* ---- callbacks of the lower layers ---- */

static long media_send(void* user, const uint8_t* data, size_t length) {
    RtcPeer* peer = user;
    /* Without a selected ICE pair there is no destination address yet, so the packet is an error
       and not a would-block. */
    if (!peer->ice.selected_valid) {
        return RTC_MEDIA_SEND_ERROR;
    }
    long n = rtc_udp_send_to(peer->media_socket, data, length,
                             (const struct sockaddr*)&peer->ice.selected.address,
                             peer->ice.selected.length);
    if (n == RTC_SOCKET_WOULD_BLOCK) {
        return RTC_MEDIA_SEND_WOULD_BLOCK;
    }
    if (n == RTC_SOCKET_NO_BUFFERS) {
        /* the pacer backs off and keeps the packet, as for would-block */
        return RTC_MEDIA_SEND_NO_BUFFERS;
    }
    return n < 0 ? RTC_MEDIA_SEND_ERROR : n;
}

static void media_wake(void* user) {
    rtc_peer_wake(user);
}

static void media_keyframe(void* user) {
    rtc_peer_request_keyframe(user);
}

/* Runs on the thread that drives the controller, so the caller's handler executes there. Once
   closing is set the new target is dropped. */
static void media_target(void* user, uint32_t bps) {
    RtcPeer* peer = user;
    if (peer->config.on_target_bitrate != NULL && !rtc_peer_closing(peer)) {
        peer->config.on_target_bitrate(peer->config.user, bps);
    }
}

static long ice_send(void* user, const uint8_t* data, size_t length, const struct sockaddr* to,
                     socklen_t to_length) {
    RtcPeer* peer = user;
    return rtc_udp_send_to(peer->media_socket, data, length, to, to_length);
}

static void ice_failed(void* user) {
    rtc_peer_fail(user);
}

static void ice_rtt(void* user, double ms) {
    RtcPeer* peer = user;
    rtc_media_apply_rtt(&peer->media, ms);
}

/* Sends DTLS records to the same selected address as media. Every socket failure, would-block
   included, becomes -1 here, whereas media_send keeps the cases apart for the pacer. */
static int dtls_send(void* user, const uint8_t* data, size_t length) {
    RtcPeer* peer = user;
    if (!peer->ice.selected_valid) {
        return -1;
    }
    long n = rtc_udp_send_to(peer->media_socket, data, length,
                             (const struct sockaddr*)&peer->ice.selected.address,
                             peer->ice.selected.length);
    return n < 0 ? -1 : (int)n;
}

/* SCTP packets travel as DTLS application data, so they are refused with -1 until the handshake
   has finished. */
static int sctp_output(void* user, const uint8_t* packet, size_t length) {
    RtcPeer* peer = user;
    if (!LOAD(&peer->dtls_connected)) {
        return -1;
    }
    return rtc_dtls_write(peer->dtls, packet, length);
}

static void channel_open(void* user, uint16_t stream, const char* label) {
    RtcPeer* peer = user;
    if (peer->config.on_datachannel_open != NULL && !rtc_peer_closing(peer)) {
        /* The handler gets an empty string in place of a null label, so it can use the label
           without a check. */
        peer->config.on_datachannel_open(peer->config.user, stream, label != NULL ? label : "");
    }
}

static void channel_message(void* user, uint16_t stream, uint32_t ppid, const uint8_t* data,
                            size_t length) {
    RtcPeer* peer = user;
    if (peer->config.on_datachannel_message != NULL && !rtc_peer_closing(peer)) {
        peer->config.on_datachannel_message(peer->config.user, stream, ppid, data, length);
    }
}

/* ---- creation ---- */

void rtc_peer_choose_ssrcs(const uint32_t random[3], uint32_t out[3]) {
    /* A zero draw is replaced by a fixed value, so the video SSRC is never 0. */
    uint32_t video = random[0] != 0 ? random[0] : 0x4C41524Bu;
    uint32_t rtx = random[1];
    if (rtx == 0 || rtx == video) {
        /* XOR with a non-zero constant cannot give video back, and gives 0 only if video equals
           the constant; that one case takes a fixed value instead. With three zero draws, video is
           0x4C41524B and rtx becomes 0xE9E40811. */
        rtx = video != 0xA5A55A5Au ? video ^ 0xA5A55A5Au : 0x52545801u;
    }
    uint32_t audio = random[2];
    if (audio == 0 || audio == video || audio == rtx) {
        /* The same derivation with another constant: video 0x4C41524B gives 0x0D141602. The test
           below catches the two bad outcomes, a result of 0 and a match with rtx. */
        audio = video ^ 0x41554449u;
        if (video == 0x41554449u || audio == rtx) {
            audio = 0x41554401u;
        }
    }
    out[0] = video;
    out[1] = rtx;
    out[2] = audio;
}

/* Binds the family's wildcard address to the first port of the configured
 * range that is free, or to an ephemeral port without a range. */
static int bind_media_port(rtc_socket_t s, int family, const RtcPeerConfig* config) {
    /* Without a range this is port 0 and a single attempt, and binding to port 0 lets the system
       choose a free port. */
    const uint32_t first = config->media_port_count != 0 ? config->media_port_first : 0;
    const uint32_t count = config->media_port_count != 0 ? config->media_port_count : 1;
    /* The upper bound keeps the cast to 16 bits from wrapping round: first 65534 with count 5
       tries 65534 and 65535, then gives up. Any bind error moves on to the next port, on the same
       socket. */
    for (uint32_t i = 0; i < count && first + i <= UINT16_MAX; i++) {
        struct sockaddr_storage any;
        memset(&any, 0, sizeof any);
        socklen_t length;
        if (family == AF_INET6) {
            struct sockaddr_in6* any6 = (struct sockaddr_in6*)&any;
            any6->sin6_family = AF_INET6;
            any6->sin6_port = htons((uint16_t)(first + i));
            length = sizeof *any6;
        } else {
            struct sockaddr_in* any4 = (struct sockaddr_in*)&any;
            any4->sin_family = AF_INET;
            any4->sin_port = htons((uint16_t)(first + i));
            length = sizeof *any4;
        }
        if (rtc_udp_bind(s, (const struct sockaddr*)&any, length) == 0) {
            return 0;
        }
    }
    return -1;
}

/* A socket of the family bound as configured, or RTC_INVALID_SOCKET. */
static rtc_socket_t open_bound_socket(int family, const RtcPeerConfig* config,
                                      struct sockaddr_storage* local) {
    socklen_t local_length = sizeof *local;
    rtc_socket_t s = rtc_udp_open(family);
    /* The address is read back after the bind because with an ephemeral port only the system knows
       the number. If either step fails the socket is closed here, so the caller owns a socket only
       when it gets a valid one. */
    if (s != RTC_INVALID_SOCKET && (bind_media_port(s, family, config) != 0 ||
                                    rtc_udp_local_address(s, local, &local_length) != 0)) {
        rtc_udp_close(s);
        s = RTC_INVALID_SOCKET;
    }
    return s;
}

/* Tries IPv6 first and falls back to IPv4, walking the whole port range again for the second
   family. dual_stack remembers which one succeeded and is passed on with each remote candidate
   later. */
static int open_media_socket(RtcPeer* peer) {
    struct sockaddr_storage local;
    rtc_socket_t s = open_bound_socket(AF_INET6, &peer->config, &local);
    peer->dual_stack = s != RTC_INVALID_SOCKET;
    if (s == RTC_INVALID_SOCKET) {
        s = open_bound_socket(AF_INET, &peer->config, &local);
        if (s == RTC_INVALID_SOCKET) {
            /* With a configured range the failure is reported as a lack of ports, so the caller
               can tell it from a general set-up error. */
            return peer->config.media_port_count != 0 ? RTC_PEER_ERR_NO_MEDIA_PORT
                                                      : RTC_PEER_ERR_SETUP;
        }
    }
    /* Stored before the remaining steps, so that rtc_peer_free closes the socket if one of them
       fails. */
    peer->media_socket = s;
    peer->local_port = local.ss_family == AF_INET6
                           ? ntohs(((const struct sockaddr_in6*)&local)->sin6_port)
                           : ntohs(((const struct sockaddr_in*)&local)->sin_port);
    /* The I/O thread must not block in a send or receive, so a failure here is fatal. The buffer
       sizes below are only a request, and their results are ignored. */
    if (rtc_socket_set_nonblocking(s) != 0 || rtc_socket_disable_connreset(s) != 0) {
        return RTC_PEER_ERR_SETUP;
    }
    (void)rtc_setsockopt_int(s, SOL_SOCKET, SO_SNDBUF, SOCKET_BUFFER_BYTES);
    (void)rtc_setsockopt_int(s, SOL_SOCKET, SO_RCVBUF, SOCKET_BUFFER_BYTES);
    return 0;
}

/* Makes a UDP socket on the loopback address that is connected to its own port. The bind uses port
   0, so the address has to be read back before the connect. Being connected lets rtc_peer_wake
   send without an address and makes the socket drop datagrams from other senders. */
static int open_wake_socket(RtcPeer* peer) {
    struct sockaddr_in loop;
    memset(&loop, 0, sizeof loop);
    loop.sin_family = AF_INET;
    loop.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rtc_socket_t s = rtc_udp_open(AF_INET);
    if (s == RTC_INVALID_SOCKET) {
        return -1;
    }
    peer->wake_socket = s;
    struct sockaddr_storage self;
    socklen_t self_length = sizeof self;
    if (rtc_udp_bind(s, (const struct sockaddr*)&loop, sizeof loop) != 0 ||
        rtc_udp_local_address(s, &self, &self_length) != 0 ||
        rtc_udp_connect(s, (const struct sockaddr*)&self, self_length) != 0 ||
        rtc_socket_set_nonblocking(s) != 0 || rtc_socket_disable_connreset(s) != 0) {
        return -1;
    }
    return 0;
}

/* For callers that do not need the reason: any failure gives NULL. */
RtcPeer* rtc_peer_create(const RtcPeerConfig* config) {
    RtcPeer* peer = NULL;
    (void)rtc_peer_open(config, &peer);
    return peer;
}

/* Creates a peer that is ready for an offer; no thread runs yet. A null config is allowed and
   gives the zero-filled one, in which a zero bitrate or MTU means the default. On failure *out
   stays NULL and everything acquired so far has been released. */
int rtc_peer_open(const RtcPeerConfig* config, RtcPeer** out) {
    if (out == NULL) {
        return RTC_PEER_ERR_ARGS;
    }
    *out = NULL;
    if (rtc_net_startup() != 0) {
        return RTC_PEER_ERR_SETUP;
    }
    RtcPeer* peer = calloc(1, sizeof *peer);
    if (peer == NULL) {
        return RTC_PEER_ERR_NO_MEMORY;
    }
    if (config != NULL) {
        peer->config = *config;
    }
    if (peer->config.max_bitrate == 0) {
        peer->config.max_bitrate = RTC_PEER_DEFAULT_MAX_BITRATE;
    }
    if (peer->config.min_bitrate == 0) {
        peer->config.min_bitrate = RTC_PEER_DEFAULT_MIN_BITRATE;
    }
    if (peer->config.mtu == 0) {
        peer->config.mtu = RTC_PEER_DEFAULT_MTU;
    }
    /* 0 can be a real descriptor, so the zero fill does not mark a missing socket. Both fields
       need the invalid value before the first step that can fail, because rtc_peer_free closes
       whatever differs from it. */
    peer->media_socket = RTC_INVALID_SOCKET;
    peer->wake_socket = RTC_INVALID_SOCKET;
    peer->max_message_size = RTC_PEER_DEFAULT_MESSAGE_SIZE;
    peer->session_version = 2;

    uint32_t ssrcs[3];
    int socket_result = RTC_PEER_OK;
    /* The chain stops at the first failure. socket_result keeps the media socket's own code, so a
       lack of ports reaches the caller; a failure elsewhere in the chain becomes
       RTC_PEER_ERR_SETUP. */
    int ok = (peer->dtls = rtc_dtls_create()) != NULL &&
             (socket_result = open_media_socket(peer)) == RTC_PEER_OK &&
             open_wake_socket(peer) == 0 && rtc_random_token(peer->ufrag, 8) == 0 &&
             rtc_random_token(peer->pwd, 24) == 0 &&
             rtc_random(&peer->tie_breaker, sizeof peer->tie_breaker) == 0 &&
             rtc_random(ssrcs, sizeof ssrcs) == 0;
    if (ok) {
        uint32_t chosen[3];
        rtc_peer_choose_ssrcs(ssrcs, chosen);
        peer->video_ssrc = chosen[0];
        peer->rtx_ssrc = chosen[1];
        peer->audio_ssrc = chosen[2];
        RtcIceCallbacks ice = {peer, ice_send, ice_failed, ice_rtt};
        ok = rtc_ice_agent_init(&peer->ice, peer->ufrag, peer->pwd, peer->tie_breaker,
                                peer->config.overlay_only != 0, &ice) == 0;
    }
    RtcMediaIo io = {media_send, media_wake, media_keyframe, media_target, peer};
    /* Runs even when the steps above failed, because rtc_peer_free deletes the media locks and
       they must exist by then. */
    rtc_media_init(&peer->media, &io, peer->config.min_bitrate, peer->config.max_bitrate,
                   peer->video_ssrc, peer->rtx_ssrc, peer->audio_ssrc);
    if (!ok) {
        rtc_peer_free(peer);
        return socket_result != RTC_PEER_OK ? socket_result : RTC_PEER_ERR_SETUP;
    }
    *out = peer;
    return RTC_PEER_OK;
}

/* ---- destruction ---- */

void rtc_peer_free(RtcPeer* peer) {
    /* Tears down from the top: SCTP writes through DTLS and DTLS through the media socket, so each
       layer goes before the one it uses. The I/O thread must have ended, or be the caller at its
       very end. The ICE password and agent state are wiped before the memory is returned. */
    RtcSrtp* srtp = __atomic_exchange_n(&peer->srtp, NULL, __ATOMIC_ACQ_REL);
    rtc_srtp_destroy(srtp);
    rtc_sctp_destroy(peer->sctp);
    rtc_dtls_destroy(peer->dtls);
    if (peer->media_socket != RTC_INVALID_SOCKET) {
        rtc_udp_close(peer->media_socket);
    }
    if (peer->wake_socket != RTC_INVALID_SOCKET) {
        rtc_udp_close(peer->wake_socket);
    }
    rtc_media_destroy(&peer->media);
    rtc_secure_zero(peer->pwd, sizeof peer->pwd);
    rtc_secure_zero(&peer->ice, sizeof peer->ice);
    free(peer);
}

/* Ends the peer from any thread, the I/O thread included, for instance inside one of its
   callbacks. Setting closing before the wake-up matters: the woken thread then finds the flag set.
   Without a running thread the peer is freed at once. */
void rtc_peer_destroy(RtcPeer* peer) {
    if (peer == NULL) {
        return;
    }
    STORE(&peer->closing, 1);
    rtc_peer_wake(peer);
    if (LOAD(&peer->running)) {
        /* A thread cannot join itself, so on the I/O thread the peer is only marked and the thread
           detached; the peer is still valid when this returns there. */
        if (pthread_equal(pthread_self(), peer->thread_id)) {
            /* On the I/O thread: it frees the peer once its loop ends. */
            STORE(&peer->free_on_exit, 1);
            STORE(&peer->running, 0);
            pthread_detach(peer->thread);
            return;
        }
        pthread_join(peer->thread, NULL);
        STORE(&peer->running, 0);
    }
    rtc_peer_free(peer);
}

/* ---- settings ---- */

void rtc_peer_set_preferred_codec(RtcPeer* peer, const char* name) {
    if (peer == NULL) {
        return;
    }
    /* Clearing first and copying at most size - 1 bytes keeps the name terminated; a longer one is
       cut. The name is read when an offer is parsed, so a change after accepting has no effect on
       a negotiated video stream. */
    memset(peer->preferred_codec, 0, sizeof peer->preferred_codec);
    if (name != NULL) {
        strncpy(peer->preferred_codec, name, sizeof peer->preferred_codec - 1);
    }
}

void rtc_peer_set_max_bitrate(RtcPeer* peer, uint32_t bps) {
    if (peer == NULL) {
        return;
    }
    rtc_media_set_max_bitrate(&peer->media, bps);
}

/* ---- offers ---- */

static uint32_t message_limit(uint32_t offered) {
    /* An offered 0 means the browser sets no limit, so our own maximum applies; otherwise the
       smaller of the two does. */
    if (offered == 0) {
        return RTC_PEER_MAX_MESSAGE_SIZE;
    }
    return offered > RTC_PEER_MAX_MESSAGE_SIZE ? RTC_PEER_MAX_MESSAGE_SIZE : offered;
}

/* The direction is written from the browser's side: sendrecv and recvonly both mean that it is
   willing to receive our video. */
static int video_sendable(const SdpOffer* offer) {
    if (!offer->video_present || offer->video_index < 0) {
        return 0;
    }
    int d = offer->mlines[offer->video_index].direction;
    return d == RTC_SDP_SENDRECV || d == RTC_SDP_RECVONLY;
}

/* Publishes the audio settings of an offer. Payload type 0 means off to the media code, so an
   offer without an Opus type turns audio off even if its audio section is enabled. */
static void apply_audio(RtcPeer* peer, const SdpOffer* offer) {
    int on = offer->audio_enabled && offer->opus_pt != 0;
    STORE(&peer->audio_stereo, on ? offer->stereo != 0 : 0);
    STORE(&peer->audio_enabled, on);
    rtc_media_set_audio(&peer->media, on ? offer->opus_pt : 0);
}

static int write_answer(RtcPeer* peer, const SdpOffer* offer, int audio, int datachannel,
                        const char* const* addresses, size_t address_count, char* answer,
                        size_t capacity) {
    SdpAnswerParams p;
    memset(&p, 0, sizeof p);
    p.offer = offer;
    p.ufrag = peer->ufrag;
    p.pwd = peer->pwd;
    p.fingerprint = rtc_dtls_local_fingerprint(peer->dtls);
    /* The same role is passed to rtc_dtls_setup when the offer is accepted; the two must change
       together, or the answer would announce a role that the handshake does not take. */
    p.dtls_role = 1;
    p.video_ssrc = peer->video_ssrc;
    p.rtx_ssrc = peer->rtx_ssrc;
    p.audio_ssrc = peer->audio_ssrc;
    p.audio = audio;
    p.datachannel = datachannel;
    p.session_version = peer->session_version;
    p.port = peer->local_port;
    p.addresses = addresses;
    p.address_count = address_count;
    return rtc_sdp_write_answer(&p, answer, capacity) < 0 ? -1 : 0;
}

static int bad_arguments(const RtcPeer* peer, const char* offer, const char* const* addresses,
                         size_t address_count, const char* answer, size_t capacity) {
    return peer == NULL || offer == NULL || addresses == NULL || answer == NULL ||
           address_count == 0 || capacity < RTC_PEER_MIN_ANSWER_CAPACITY;
}

/* Accepts the peer's one initial offer and starts its I/O thread. All set-up, the answer included,
   happens before the thread exists, so none of it competes with that thread. An attempt that fails
   before accepted is set can be repeated with another offer. */
int rtc_peer_accept_offer(RtcPeer* peer, const char* offer, const char* const* addresses,
                          size_t address_count, char* answer, size_t capacity) {
    if (bad_arguments(peer, offer, addresses, address_count, answer, capacity)) {
        return RTC_PEER_ERR_ARGS;
    }
    if (peer->accepted) {
        return RTC_PEER_ERR_ALREADY_ACCEPTED;
    }
    SdpOffer* o = &peer->offer;
    /* Parses straight into the peer's offer, so a failed attempt leaves its contents there;
       accepted tells readers whether they count. An offerer that insists on the passive DTLS role
       is refused, because this side does not start the handshake. */
    if (rtc_sdp_parse_offer(offer, peer->preferred_codec, o) != 0 ||
        o->setup == RTC_SDP_SETUP_PASSIVE) {
        return RTC_PEER_ERR_BAD_OFFER;
    }
    if (rtc_ice_agent_set_remote(&peer->ice, o->ice_ufrag, o->ice_pwd) != 0) {
        return RTC_PEER_ERR_BAD_OFFER;
    }
    /* An earlier attempt that failed may have left candidates and an
     * association behind. */
    peer->ice.remote_count = 0;
    rtc_sctp_destroy(peer->sctp);
    peer->sctp = NULL;
    for (int i = 0; i < o->candidate_count && i < RTC_SDP_MAX_CANDIDATES; i++) {
        (void)rtc_ice_agent_add_candidate(&peer->ice, o->candidates[i].address,
                                          o->candidates[i].port, peer->dual_stack);
    }
    rtc_media_setup_video(&peer->media, o->video_pt, o->rtx_pt, o->playout_delay_id,
                          o->transport_cc_id, peer->config.mtu);
    STORE(&peer->video_enabled, video_sendable(o));
    apply_audio(peer, o);
    if (o->datachannel_present) {
        STORE(&peer->max_message_size, message_limit(o->max_message_size));
        RtcSctpConfig sc;
        memset(&sc, 0, sizeof sc);
        /* Both ends use the same SCTP port, 5000 if the offer names none. */
        sc.local_port = o->sctp_port != 0 ? o->sctp_port : 5000;
        sc.remote_port = sc.local_port;
        sc.initiator = 0;
        sc.user = peer;
        sc.send_packet = sctp_output;
        sc.on_channel_open = channel_open;
        sc.on_message = channel_message;
        peer->sctp = rtc_sctp_create(&sc);
        if (peer->sctp == NULL) {
            return RTC_PEER_ERR_SETUP;
        }
    }
    if (rtc_dtls_setup(peer->dtls, 1, o->fingerprint, dtls_send, peer) != 0) {
        return RTC_PEER_ERR_SETUP;
    }
    if (write_answer(peer, o, LOAD(&peer->audio_enabled), o->datachannel_present, addresses,
                     address_count, answer, capacity) != 0) {
        return RTC_PEER_ERR_ANSWER_SPACE;
    }
    peer->accepted = 1;
    /* The lock spans the thread's start and the two stores, so whoever takes media_lock
       afterwards, the new thread included, finds thread_id and running already set. */
    rtc_mutex_lock(&peer->media.media_lock);
    int started = pthread_create(&peer->thread, NULL, rtc_io_thread, peer) == 0;
    if (started) {
        peer->thread_id = peer->thread;
        STORE(&peer->running, 1);
    }
    rtc_mutex_unlock(&peer->media.media_lock);
    return started ? RTC_PEER_OK : RTC_PEER_ERR_NO_THREAD;
}

/* Answers a later offer while the peer keeps running. The offer is parsed into a separate copy and
   peer->offer keeps the first one, so each renegotiation is compared with the stream as it was
   first set up. ICE, DTLS and the packetizer are not set up again; only the direction of video,
   the audio settings and the message limit can change. */
int rtc_peer_renegotiate(RtcPeer* peer, const char* offer, const char* const* addresses,
                         size_t address_count, char* answer, size_t capacity) {
    if (bad_arguments(peer, offer, addresses, address_count, answer, capacity)) {
        return RTC_PEER_ERR_ARGS;
    }
    if (!peer->accepted || rtc_peer_closing(peer)) {
        return RTC_PEER_ERR_NOT_ACCEPTED;
    }
    const SdpOffer* first = &peer->offer;
    /* Asks the parser for the codec already in use, so that an offer listing both does not switch
       to the other one. Without earlier video the caller's preference still applies. */
    const char* codec = !first->video_present                      ? peer->preferred_codec
                        : first->video_codec == RTC_SDP_CODEC_H265 ? "H265"
                                                                   : "H264";
    SdpOffer* next = calloc(1, sizeof *next);
    if (next == NULL) {
        return RTC_PEER_ERR_NO_MEMORY;
    }
    int result = RTC_PEER_OK;
    if (rtc_sdp_parse_offer(offer, codec, next) != 0) {
        result = RTC_PEER_ERR_BAD_OFFER;
    } else if (first->video_present && next->video_present &&
               (strcmp(first->video_mid, next->video_mid) != 0 ||
                first->video_codec != next->video_codec || first->video_pt != next->video_pt ||
                (first->rtx_pt != 0 && first->rtx_pt != next->rtx_pt))) {
        result = RTC_PEER_ERR_VIDEO_CHANGED;
    }
    if (result == RTC_PEER_OK) {
        /* These values were fixed when the first offer was accepted and the running stream still
           uses them, so the answer has to repeat them whatever the new offer says. */
        next->h264_pt = first->h264_pt;
        memcpy(next->profile_level_id, first->profile_level_id, sizeof next->profile_level_id);
        memcpy(next->video_fmtp, first->video_fmtp, sizeof next->video_fmtp);
        next->playout_delay_id = first->playout_delay_id;
        next->transport_cc_id = first->transport_cc_id;
        next->fb_nack = first->fb_nack;
        next->fb_nack_pli = first->fb_nack_pli;
        next->fb_ccm_fir = first->fb_ccm_fir;
        next->fb_transport_cc = first->fb_transport_cc;
        /* The first answer carried version 2, so the first renegotiated one carries 3. The number
           is used up even if the answer then does not fit, which leaves a gap but never repeats a
           version. */
        peer->session_version++;
        int audio = next->audio_enabled && next->opus_pt != 0;
        /* The SCTP association is created only when the first offer is accepted. If that offer had
           no data channel, one in a later offer is declined. */
        int datachannel = next->datachannel_present && peer->sctp != NULL;
        if (write_answer(peer, next, audio, datachannel, addresses, address_count, answer,
                         capacity) != 0) {
            result = RTC_PEER_ERR_ANSWER_SPACE;
        }
    }
    /* The running settings change only once the answer is written, so a failed call leaves audio,
       video and the message limit as they were. */
    if (result == RTC_PEER_OK) {
        if (next->datachannel_present) {
            STORE(&peer->max_message_size, message_limit(next->max_message_size));
        }
        STORE(&peer->video_enabled, video_sendable(next));
        apply_audio(peer, next);
    }
    free(next);
    return result;
}

/* ---- stats ---- */

void rtc_peer_get_stats(RtcPeer* peer, RtcPeerStats* out) {
    if (out == NULL) {
        return;
    }
    /* Cleared before the peer is checked, so a null peer yields all zeros and not stale values. */
    memset(out, 0, sizeof *out);
    if (peer == NULL) {
        return;
    }
    out->media_ready = LOAD(&peer->media_ready);
    out->ice_connected = LOAD(&peer->ice.ice_connected);
    out->dtls_connected = LOAD(&peer->dtls_connected);
    RtcMediaCounters c;
    rtc_media_counters(&peer->media, &c);
    out->video_packets = c.video_packets;
    out->video_bytes = c.video_bytes;
    out->frames = c.frames;
    out->key_frames = c.key_frames;
    out->pli = c.pli;
    out->fir = c.fir;
    out->nack = c.nack;
    out->rtx_packets = c.rtx_packets;
    out->rtx_bytes = c.rtx_bytes;
    out->sr_sent = c.sr_sent;
    out->rr_received = c.rr_received;
    out->dropped = c.dropped;
    out->audio_packets = c.audio_packets;
    out->audio_bytes = c.audio_bytes;
    out->rtt_ms = c.rtt_ms;
    /* Written as a negated comparison so that a NaN also takes the fallback. */
    if (!(out->rtt_ms > 0)) {
        /* Before the first receiver report: the connectivity checks' figure. */
        __atomic_load(&peer->ice.rtt_ms, &out->rtt_ms, __ATOMIC_RELAXED);
    }
    out->estimate = c.estimate;
    out->target = c.target;
    rtc_mutex_lock(&peer->media.stats_lock);
    /* Before this flag is set the offer may be half parsed or left over from a failed attempt, so
       its fields stay 0 in the result. */
    if (peer->accepted) {
        const SdpOffer* o = &peer->offer;
        out->video_codec =
            o->video_codec == RTC_SDP_CODEC_H265 ? RTC_VIDEO_CODEC_H265 : RTC_VIDEO_CODEC_H264;
        out->h264_payload_type = o->h264_pt;
        out->video_payload_type = o->video_pt;
        out->rtx_payload_type = o->rtx_pt;
        out->transport_cc_id = o->transport_cc_id;
        memcpy(out->profile_level_id, o->profile_level_id, sizeof out->profile_level_id);
        memcpy(out->video_fmtp, o->video_fmtp, sizeof out->video_fmtp);
    }
    rtc_mutex_unlock(&peer->media.stats_lock);
    out->audio_payload_type = rtc_media_audio_payload_type(&peer->media);
    out->audio_enabled = LOAD(&peer->audio_enabled);
    out->audio_stereo = LOAD(&peer->audio_stereo);
    out->sctp_established = rtc_sctp_is_established(peer->sctp);
    out->datachannel_open = rtc_sctp_channel_is_open(peer->sctp);
}

/* ---- sending ---- */

int rtc_peer_send_audio(RtcPeer* peer, const uint8_t* packet, size_t length,
                        uint32_t rtp_timestamp) {
    if (peer == NULL || packet == NULL || length == 0 || length > RTC_AUDIO_MAX_PACKET) {
        return RTC_PEER_ERR_ARGS;
    }
    /* Audio sent before the peer is ready, or while audio is off, is dropped and reported as
       success, so a producer can start early without handling errors. */
    if (!LOAD(&peer->media_ready) || !LOAD(&peer->audio_enabled)) {
        return RTC_PEER_OK;
    }
    /* The length is checked above: a failure left is a full ring. */
    return rtc_media_send_audio(&peer->media, packet, length, rtp_timestamp) < 0
               ? RTC_PEER_ERR_QUEUE_FULL
               : RTC_PEER_OK;
}

/* Returns the number of packets queued. 0 means that the frame was dropped because the peer is not
   ready or video is off, and a negative value is an error code. When queueing fails, the media
   code has already asked for a key frame. */
int rtc_peer_send_video(RtcPeer* peer, const RtcVideoFrame* frame) {
    if (peer == NULL || frame == NULL || frame->data == NULL || frame->size == 0) {
        return RTC_PEER_ERR_ARGS;
    }
    if (!LOAD(&peer->media_ready) || !LOAD(&peer->video_enabled) ||
        __atomic_load_n(&peer->srtp, __ATOMIC_ACQUIRE) == NULL) {
        return 0;
    }
    int packets = rtc_media_send_video(&peer->media, frame, rtc_now_us());
    return packets < 0 ? RTC_PEER_ERR_QUEUE_FULL : packets;
}

/* Queues one message on the data channel. Unlike audio and video, a message that cannot go out yet
   is reported and not dropped silently. Null data is accepted together with length 0. */
int rtc_peer_send_data(RtcPeer* peer, const void* data, size_t length) {
    if (peer == NULL || (data == NULL && length != 0)) {
        return RTC_PEER_ERR_ARGS;
    }
    if (peer->sctp == NULL) {
        return RTC_PEER_ERR_NO_CHANNEL;
    }
    /* The negotiated limit can change on a renegotiation, so it is read once and that copy is used
       for the check. */
    uint32_t limit = LOAD(&peer->max_message_size);
    if (limit == 0 || limit > RTC_PEER_MAX_MESSAGE_SIZE) {
        limit = RTC_PEER_MAX_MESSAGE_SIZE;
    }
    if (length > limit) {
        return RTC_PEER_ERR_ARGS;
    }
    if (!LOAD(&peer->media_ready)) {
        return RTC_PEER_ERR_NOT_READY;
    }
    switch (rtc_sctp_send(peer->sctp, data, length)) {
        case 0:
            /* The message is only queued at this point; the wake-up lets the I/O thread send it
               without waiting for its poll to time out. */
            rtc_peer_wake(peer);
            return RTC_PEER_OK;
        case RTC_SCTP_ERR_NO_CHANNEL:
            return RTC_PEER_ERR_NO_CHANNEL;
        case RTC_SCTP_ERR_QUEUE_FULL:
            return RTC_PEER_ERR_QUEUE_FULL;
        default:
            return RTC_PEER_ERR_ARGS;
    }
}

/* Success covers every non-negative value, because rtc_peer_send_video returns a packet count: 12
   gives "ok". The strings are constants and must not be freed. */
const char* rtc_peer_result_text(int result) {
    if (result >= 0) {
        return "ok";
    }
    switch (result) {
        case RTC_PEER_ERR_ARGS:
            return "invalid arguments";
        case RTC_PEER_ERR_ALREADY_ACCEPTED:
            return "an offer was already accepted";
        case RTC_PEER_ERR_BAD_OFFER:
            return "the offer cannot be used";
        case RTC_PEER_ERR_VIDEO_CHANGED:
            return "the offer changes the running video stream";
        case RTC_PEER_ERR_ANSWER_SPACE:
            return "the answer does not fit";
        case RTC_PEER_ERR_NO_THREAD:
            return "the I/O thread did not start";
        case RTC_PEER_ERR_SETUP:
            return "SCTP or DTLS set-up failed";
        case RTC_PEER_ERR_NOT_ACCEPTED:
            return "no offer accepted, or the peer is closing";
        case RTC_PEER_ERR_NOT_READY:
            return "media is not ready";
        case RTC_PEER_ERR_NO_CHANNEL:
            return "no data channel";
        case RTC_PEER_ERR_QUEUE_FULL:
            return "the send queue is full";
        case RTC_PEER_ERR_NO_MEMORY:
            return "out of memory";
        case RTC_PEER_ERR_NO_MEDIA_PORT:
            return "every UDP port of the media range is taken";
        default:
            return "unknown result";
    }
}

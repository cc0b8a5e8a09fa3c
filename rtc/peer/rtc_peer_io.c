/* The peer's I/O thread: the only code that reads or writes the media
 * socket. It demultiplexes what arrives, runs every timer and drains the
 * queues the caller's threads fill. It reads the clocks once per pass and
 * hands that time (now_us) to every module below it. */
#include <string.h>

#include "rtc/ice/rtc_ice_addr.h"
#include "rtc/peer/rtc_peer_internal.h"

/* Acquire loads pair with release stores: a thread that sees a flag set also sees what was written
   before the store. */
#define LOAD(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define STORE(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)

#define DATAGRAM_BYTES 2048
#define CHECK_INTERVAL_CONNECTED_US 5000000
#define CHECK_INTERVAL_US 50000
#define DTLS_TIMER_US 25000
#define REPORT_INTERVAL_US 500000

static RtcSrtp* srtp_of(RtcPeer* peer) {
    return __atomic_load_n(&peer->srtp, __ATOMIC_ACQUIRE);
}

/* Sending needs both an address chosen by ICE and the keys from DTLS. The ICE field is read
   without an atomic, so call this on the I/O thread only. */
static int can_send(RtcPeer* peer) {
    return peer->ice.selected_valid && LOAD(&peer->media_ready);
}

/* Turns the finished handshake's keys into a running session. The keys are wiped as soon as the
   SRTP context has been made from them, also when that failed. */
static void on_dtls_connected(RtcPeer* peer, SrtpKeys* keys, uint64_t now_us) {
    RtcSrtp* srtp = rtc_srtp_create(keys);
    rtc_secure_zero(keys, sizeof *keys);
    if (srtp == NULL) {
        rtc_peer_fail(peer);
        return;
    }
    /* The loop tests consent as soon as media_ready is set, so a peer with no consent time yet
       starts counting from now and not from zero. */
    if (peer->ice.last_consent_us == 0) {
        peer->ice.last_consent_us = now_us;
    }
    /* The SRTP pointer is published before media_ready, so a thread that loads media_ready as 1
       also finds the context. */
    __atomic_store_n(&peer->srtp, srtp, __ATOMIC_RELEASE);
    STORE(&peer->dtls_connected, 1);
    STORE(&peer->media_ready, 1);
    peer->ice.dtls_connected = 1;
    peer->ice.media_ready = 1;
    rtc_sctp_connect(peer->sctp, now_us);
    if (peer->ice.rtt_ms > 0) {
        rtc_media_apply_rtt(&peer->media, peer->ice.rtt_ms);
    }
    /* The callback runs last, when media and SCTP have been set going, and is skipped if the peer
       is already closing. */
    if (peer->config.on_connected != NULL && !rtc_peer_closing(peer)) {
        peer->config.on_connected(peer->config.user);
    }
}

/* Reads decrypted records until none is left and passes them to SCTP. Closing is tested after each
   record because handling one may lead to a callback that destroys the peer. */
static void drain_dtls(RtcPeer* peer, uint64_t now_us) {
    uint8_t record[RTC_DTLS_READ_BUFFER];
    int n;
    while ((n = rtc_dtls_read(peer->dtls, record)) > 0) {
        if (peer->sctp != NULL) {
            rtc_sctp_input(peer->sctp, record, (size_t)n, now_us);
        }
        if (rtc_peer_closing(peer)) {
            return;
        }
    }
    if (n < 0) {
        rtc_peer_fail(peer);
    }
}

/* The keys are used only for the connected result. Other results that are not negative, apart from
   data, need no action. */
static void dtls_result(RtcPeer* peer, int r, SrtpKeys* keys, uint64_t now_us) {
    if (r == RTC_DTLS_CONNECTED) {
        on_dtls_connected(peer, keys, now_us);
    } else if (r == RTC_DTLS_DATA) {
        drain_dtls(peer, now_us);
    } else if (r < 0) {
        rtc_peer_fail(peer);
    }
}

static void on_datagram(RtcPeer* peer, uint8_t* data, size_t length,
                        const struct sockaddr_storage* from, socklen_t from_length,
                        uint64_t wall_clock_us, uint64_t now_us) {
    if (peer->ice.overlay_only && !rtc_addr_in_overlay((const struct sockaddr*)from)) {
        return;
    }
    struct sockaddr_storage source;
    socklen_t source_length;
    /* ICE and the address comparison below both get the normalised source, so the same sender has
       one form in either place. */
    if (rtc_addr_normalize((const struct sockaddr*)from, peer->dual_stack, &source,
                           &source_length) != 0) {
        return;
    }
    (void)from_length;
    switch (rtc_classify_datagram(data, length)) {
        case RTC_DATAGRAM_STUN:
            rtc_ice_agent_on_stun(&peer->ice, data, length, (const struct sockaddr*)&source,
                                  source_length, now_us);
            break;
        case RTC_DATAGRAM_DTLS:
            /* DTLS is taken only from the address ICE selected. A handshake record that arrives
               earlier is dropped, and the browser's retransmission brings it again. */
            if (!LOAD(&peer->failed) && peer->ice.ice_connected && peer->ice.selected_valid &&
                rtc_addr_equal((const struct sockaddr*)&source,
                               (const struct sockaddr*)&peer->ice.selected.address)) {
                SrtpKeys keys;
                memset(&keys, 0, sizeof keys);
                dtls_result(peer, rtc_dtls_input(peer->dtls, data, length, now_us, &keys), &keys,
                            now_us);
            }
            break;
        case RTC_DATAGRAM_RTCP:
            rtc_media_handle_rtcp(&peer->media, srtp_of(peer), can_send(peer), data, length,
                                  wall_clock_us, now_us);
            break;
        default:
            break;
    }
}

static void receive_batch(RtcPeer* peer, uint64_t wall_clock_us, uint64_t now_us) {
    uint8_t buffer[DATAGRAM_BYTES];
    for (;;) {
        struct sockaddr_storage from;
        socklen_t from_length = sizeof from;
        long n = rtc_udp_recv_from(peer->media_socket, buffer, sizeof buffer, &from, &from_length);
        /* An empty datagram ends the batch as well. Whatever is queued behind it keeps the socket
           readable, so the next pass reads on. */
        if (n <= 0 || rtc_peer_closing(peer)) {
            return;
        }
        on_datagram(peer, buffer, (size_t)n, &from, from_length, wall_clock_us, now_us);
    }
}

/* Many wakes collapse into one pass. Unread wake bytes would make every wait return at once. The
   loop drains them before it pumps the queues, so a wake sent after the drain cuts the next wait
   short and its work is not left lying. */
static void drain_wake(RtcPeer* peer) {
    uint8_t buffer[64];
    while (rtc_udp_recv_from(peer->wake_socket, buffer, sizeof buffer, NULL, NULL) > 0) {
    }
}

/* Flushes DTLS, takes in records still waiting there, then runs the SCTP timers. The state is
   tested again before the timers because draining can fail or close the peer. */
static void run_sctp(RtcPeer* peer, uint64_t now_us) {
    if (peer->sctp == NULL || !LOAD(&peer->dtls_connected)) {
        return;
    }
    int r = rtc_dtls_flush(peer->dtls);
    if (r < 0) {
        rtc_peer_fail(peer);
        return;
    }
    if (r > 0 && rtc_dtls_has_input(peer->dtls)) {
        drain_dtls(peer, now_us);
    }
    if (LOAD(&peer->dtls_connected) && !rtc_peer_closing(peer)) {
        rtc_sctp_on_timer(peer->sctp, now_us);
    }
}

void* rtc_io_thread(void* arg) {
    RtcPeer* peer = arg;
    /* Passing once through the lock makes the thread wait for a current holder and see what that
       holder wrote. */
    rtc_mutex_lock(&peer->media.media_lock);
    rtc_mutex_unlock(&peer->media.media_lock);

    const rtc_socket_t sockets[2] = {peer->media_socket, peer->wake_socket};
    uint64_t last_checks = 0, last_dtls_timer = 0, last_report = 0;
    /* The flags make the first checks go out whatever the clock reads: with a clock at 0, 0 - 0 >=
       50000 would be false. */
    int checks_sent = 0, report_sent = 0, pump = RTC_PUMP_IDLE;
    while (!rtc_peer_closing(peer)) {
        /* A blocked socket is retried after a short pause rather than on
         * writability: the wait covers readability only. */
        int timeout =
            pump == RTC_PUMP_WOULD_BLOCK ? 1 : rtc_media_poll_timeout_ms(&peer->media, pump);
        if (rtc_udp_wait_readable(sockets, 2, timeout) == -2) {
            /* The loop cannot go on without its sockets: report the peer as
             * failed so that its owner learns of it and destroys it. */
            rtc_peer_fail(peer);
            break;
        }
        uint64_t now_us = rtc_now_us();
        uint64_t wall_clock_us = rtc_wall_clock_us();
        drain_wake(peer);
        receive_batch(peer, wall_clock_us, now_us);
        if (rtc_peer_closing(peer)) {
            break;
        }
        /* Consent is judged after the batch is read, so an answer that was already waiting in the
           socket still counts. */
        if (LOAD(&peer->media_ready) && rtc_ice_agent_consent_expired(&peer->ice, now_us)) {
            rtc_peer_fail(peer);
            if (rtc_peer_closing(peer)) {
                break;
            }
        }
        RtcSrtp* srtp = srtp_of(peer);
        rtc_media_pump_audio(&peer->media, srtp, can_send(peer), now_us);
        pump = rtc_media_pump_video(&peer->media, srtp, can_send(peer), now_us);

        run_sctp(peer, now_us);

        /* Checks go out every 50 ms while ICE is connecting or an alternate is pending, and every
           5 s once it has settled. */
        uint64_t interval = peer->ice.ice_connected && !peer->ice.alternate_pending
                                ? CHECK_INTERVAL_CONNECTED_US
                                : CHECK_INTERVAL_US;
        if (!checks_sent || now_us - last_checks >= interval) {
            rtc_ice_agent_send_checks(&peer->ice, now_us);
            last_checks = now_us;
            checks_sent = 1;
        }
        /* Drives the handshake timer at most every 25 ms, and stops once DTLS is connected or the
           peer has failed. */
        if (peer->ice.ice_connected && peer->ice.selected_valid && !LOAD(&peer->dtls_connected) &&
            !LOAD(&peer->failed) && now_us - last_dtls_timer >= DTLS_TIMER_US) {
            last_dtls_timer = now_us;
            SrtpKeys keys;
            memset(&keys, 0, sizeof keys);
            dtls_result(peer, rtc_dtls_on_timer(peer->dtls, now_us, &keys), &keys, now_us);
        }
        if (rtc_peer_closing(peer)) {
            break;
        }
        /* Until a first report goes out, each pass tries again. After that the time moves on even
           when nothing was sent, which holds attempts to one per 500 ms. */
        if (!report_sent || now_us - last_report >= REPORT_INTERVAL_US) {
            if (rtc_media_send_reports(&peer->media, srtp, can_send(peer), wall_clock_us, now_us) >
                    0 ||
                report_sent) {
                last_report = now_us;
                report_sent = 1;
            }
        }
    }
    /* When the thread owns the release, this is its last use of the peer; nothing may touch it
       afterwards. */
    if (LOAD(&peer->free_on_exit)) {
        rtc_peer_free(peer);
    }
    return NULL;
}

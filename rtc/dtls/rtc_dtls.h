/* DTLS 1.2 endpoint of a peer connection: a fresh self-signed P-256
 * certificate per peer, the server side of the handshake over the
 * ICE-selected path, authentication of the remote certificate by its
 * SHA-256 fingerprint, export of the DTLS-SRTP keys, and application data
 * for the data channels once the handshake is done.
 *
 * Everything but create and destroy runs on the peer's I/O thread; the
 * endpoint uses no lock. Datagrams come in through rtc_dtls_input and go
 * out through the send function given to rtc_dtls_setup. The endpoint reads
 * no clock: the handshake's retransmission timer runs on the monotonic
 * microseconds (now_us) given to rtc_dtls_input and rtc_dtls_on_timer. */
#ifndef RTC_DTLS_RTC_DTLS_H
#define RTC_DTLS_RTC_DTLS_H

#include <stddef.h>
#include <stdint.h>

#include "rtc/dtls/rtc_srtp_keys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest datagram rtc_dtls_input takes, and the ring it is queued in. */
#define RTC_DTLS_MAX_DATAGRAM 2048
#define RTC_DTLS_RING_SLOTS 32
/* rtc_dtls_read's buffer must hold this many bytes. */
#define RTC_DTLS_READ_BUFFER 1600
/* Largest application record rtc_dtls_write takes. */
#define RTC_DTLS_MAX_WRITE 1500
#define RTC_DTLS_MTU 1200
/* 32 upper-case hex pairs separated by colons, and the terminating zero. */
#define RTC_DTLS_FINGERPRINT_SIZE 96

/* Results of the handshake (rtc_dtls_input, rtc_dtls_on_timer). */
#define RTC_DTLS_PENDING 0            /* ignored, absorbed, or the handshake goes on */
#define RTC_DTLS_CONNECTED 1          /* the handshake has just completed; the keys are out */
#define RTC_DTLS_DATA 2               /* a datagram after the handshake waits for rtc_dtls_read */
#define RTC_DTLS_ERR (-1)             /* bad arguments, not set up, or failed before */
#define RTC_DTLS_ERR_TLS (-2)         /* the TLS library failed the handshake */
#define RTC_DTLS_ERR_NO_CERT (-3)     /* the remote side sent no certificate */
#define RTC_DTLS_ERR_FINGERPRINT (-4) /* no expected fingerprint, or a different one */
#define RTC_DTLS_ERR_PROFILE (-5)     /* SRTP_AES128_CM_HMAC_SHA1_80 was not negotiated */
#define RTC_DTLS_ERR_NO_KEYS (-6)     /* the library exported no keys */
#define RTC_DTLS_ERR_KEY_DERIVATION (-7)
/* Results of rtc_dtls_read. */
#define RTC_DTLS_CLOSED (-10) /* the remote side sent close_notify */
#define RTC_DTLS_ERR_READ (-11)

typedef struct RtcDtls RtcDtls;

/* Sends one datagram on the selected path: bytes sent, or negative on
 * failure. */
typedef int (*RtcDtlsSendFn)(void* context, const uint8_t* data, size_t length);

/* A new endpoint with its own key pair and certificate, or null. */
RtcDtls* rtc_dtls_create(void);
/* Wipes the secrets and frees the endpoint; null is ignored. */
void rtc_dtls_destroy(RtcDtls* dtls);

/* "XX:XX:...:XX" (95 characters), or "" for a null endpoint. */
const char* rtc_dtls_local_fingerprint(const RtcDtls* dtls);

/* Prepares the handshake: server role only (server_role 0 gives -1), the
 * fingerprint the remote certificate must have (any case; null or empty
 * means none, which fails the handshake), and the datagram output. 0 or
 * -1. */
int rtc_dtls_setup(RtcDtls* dtls, int server_role, const char* remote_fingerprint,
                   RtcDtlsSendFn send, void* send_context);

/* Feeds one received datagram: RTC_DTLS_PENDING, RTC_DTLS_CONNECTED (and
 * keys_out, which may be null, is filled), RTC_DTLS_DATA, RTC_DTLS_ERR, or
 * one of the RTC_DTLS_ERR_ results of a failed handshake. */
int rtc_dtls_input(RtcDtls* dtls, const uint8_t* datagram, size_t length, uint64_t now_us,
                   SrtpKeys* keys_out);

/* Drives the retransmission timer; same results as rtc_dtls_input, and
 * RTC_DTLS_PENDING while the timer has not expired or nothing is to be
 * done. */
int rtc_dtls_on_timer(RtcDtls* dtls, uint64_t now_us, SrtpKeys* keys_out);

/* One decrypted application record into buffer (RTC_DTLS_READ_BUFFER
 * bytes): its length, 0 when nothing waits, RTC_DTLS_CLOSED,
 * RTC_DTLS_ERR_READ, or -1 before the handshake is done. */
int rtc_dtls_read(RtcDtls* dtls, uint8_t* buffer);

/* Nonzero while received datagrams wait in the ring. */
int rtc_dtls_has_input(const RtcDtls* dtls);

/* Sends one application record of 1..1,500 bytes: the bytes taken, 0 when
 * an earlier record still waits to go out, or -1. A record the socket
 * could not take yet is kept and sent by rtc_dtls_flush. */
int rtc_dtls_write(RtcDtls* dtls, const uint8_t* packet, size_t length);

/* 1 when nothing waits to go out, 0 when the kept record still waits, -1 on
 * failure. */
int rtc_dtls_flush(RtcDtls* dtls);

#ifdef __cplusplus
}
#endif

#endif

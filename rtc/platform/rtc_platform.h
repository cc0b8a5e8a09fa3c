/* The media engine's platform layer: locks, one-time network start, clocks,
 * random bytes and tokens, and non-blocking UDP sockets.
 *
 * Clocks, sockets and the random source each go through a small table of
 * functions that a test may replace (rtc_clock_set_source,
 * rtc_socket_set_ops, rtc_random_set_source); passing null restores the
 * system implementation. The seams are process-wide and meant to be swapped
 * while no engine thread is running. */
#ifndef RTC_PLATFORM_RTC_PLATFORM_H
#define RTC_PLATFORM_RTC_PLATFORM_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- critical sections ---- */

typedef struct RtcMutex {
    pthread_mutex_t m;
} RtcMutex;

void rtc_mutex_init(RtcMutex* mutex);
void rtc_mutex_destroy(RtcMutex* mutex);
void rtc_mutex_lock(RtcMutex* mutex);
void rtc_mutex_unlock(RtcMutex* mutex);

/* ---- one-time start ---- */

/* Runs the process-wide network start once; the outcome is cached.
 * 0 or -1. */
int rtc_net_startup(void);

/* ---- clocks ---- */

/* Monotonic microseconds (CLOCK_MONOTONIC), the engine's one time unit.
 * Only the peer reads it; every module below takes the time as now_us. */
uint64_t rtc_now_us(void);
/* Microseconds since 1970-01-01 UTC; 0 for any earlier time. */
uint64_t rtc_wall_clock_us(void);

typedef struct RtcClockSource {
    uint64_t (*monotonic_us)(void* user);
    uint64_t (*wall_us)(void* user);
    void* user;
} RtcClockSource;

/* Replaces both clocks; a null function in the table falls back to the
 * system clock. The table must outlive its use. Null restores the system. */
void rtc_clock_set_source(const RtcClockSource* source);

/* ---- random ---- */

/* Fills buffer with length random bytes; 0 or -1. */
int rtc_random(void* buffer, size_t length);

/* n random characters of [A-Za-z0-9] (n at most 64) and a terminating zero,
 * so buffer must hold n + 1 bytes. On failure the text is empty and the
 * result is -1. */
int rtc_random_token(char* buffer, size_t n);

/* The generator under rtc_random: returns 0 on success, nonzero on failure.
 * Null restores the system generator (getrandom). */
typedef int (*RtcRandomSourceFn)(void* user, uint8_t* buffer, size_t length);
void rtc_random_set_source(RtcRandomSourceFn fn, void* user);

/* ---- UDP sockets ---- */

typedef int rtc_socket_t;
#define RTC_INVALID_SOCKET (-1)

/* Results of rtc_udp_send_to / rtc_udp_recv_from besides a byte count. */
#define RTC_SOCKET_ERROR (-1)
#define RTC_SOCKET_WOULD_BLOCK (-2)
/* The system had no buffer space for the datagram just now (ENOBUFS). */
#define RTC_SOCKET_NO_BUFFERS (-3)

/* Operations behind the rtc_udp_ functions; replace them to fake the
 * network in a test. Each has the meaning of the function of that name. */
typedef struct RtcSocketOps {
    rtc_socket_t (*open)(void* user, int family);
    int (*bind)(void* user, rtc_socket_t s, const struct sockaddr* addr, socklen_t len);
    int (*connect)(void* user, rtc_socket_t s, const struct sockaddr* addr, socklen_t len);
    int (*local_address)(void* user, rtc_socket_t s, struct sockaddr_storage* addr, socklen_t* len);
    long (*send_to)(void* user, rtc_socket_t s, const void* data, size_t length,
                    const struct sockaddr* addr, socklen_t len);
    long (*recv_from)(void* user, rtc_socket_t s, void* buffer, size_t capacity,
                      struct sockaddr_storage* addr, socklen_t* len);
    int (*wait_readable)(void* user, const rtc_socket_t* sockets, int count, int timeout_ms);
    int (*set_option)(void* user, rtc_socket_t s, int level, int name, int value);
    void (*close)(void* user, rtc_socket_t s);
    void* user;
} RtcSocketOps;

/* Replaces the socket operations (the table must outlive its use; every
 * function must be set). Null restores the system sockets. */
void rtc_socket_set_ops(const RtcSocketOps* ops);
/* The system sockets' table, for replacements that wrap only some of its
 * operations. */
const RtcSocketOps* rtc_socket_system_ops(void);

/* A non-blocking, close-on-exec UDP socket of family AF_INET or AF_INET6.
 * An AF_INET6 socket is dual-stack (IPV6_V6ONLY = 0). RTC_INVALID_SOCKET on
 * failure. */
rtc_socket_t rtc_udp_open(int family);
int rtc_udp_bind(rtc_socket_t s, const struct sockaddr* addr, socklen_t len);
int rtc_udp_connect(rtc_socket_t s, const struct sockaddr* addr, socklen_t len);
int rtc_udp_local_address(rtc_socket_t s, struct sockaddr_storage* addr, socklen_t* len);
/* Bytes sent, RTC_SOCKET_WOULD_BLOCK, RTC_SOCKET_NO_BUFFERS or
 * RTC_SOCKET_ERROR. A null address
 * sends on a connected socket. Never raises SIGPIPE. */
long rtc_udp_send_to(rtc_socket_t s, const void* data, size_t length, const struct sockaddr* addr,
                     socklen_t len);
/* Bytes received (a datagram may be empty), RTC_SOCKET_WOULD_BLOCK or
 * RTC_SOCKET_ERROR. addr and len may be null. */
long rtc_udp_recv_from(rtc_socket_t s, void* buffer, size_t capacity, struct sockaddr_storage* addr,
                       socklen_t* len);
/* Waits until one of the sockets (at most 16) is readable or timeout_ms
 * passes (negative: no limit). Index of the first readable socket, -1 on
 * time-out, -2 on error. */
int rtc_udp_wait_readable(const rtc_socket_t* sockets, int count, int timeout_ms);
void rtc_udp_close(rtc_socket_t s);

/* Socket options; 0 or -1. rtc_setsockopt_int goes through the socket
 * operations; under replaced operations rtc_socket_set_nonblocking does
 * nothing and succeeds. */
int rtc_socket_set_nonblocking(rtc_socket_t s);
/* On Linux an unconnected UDP socket does not report ICMP port-unreachable
 * on the next receive unless IP_RECVERR is set, so there is nothing to turn
 * off; kept so the I/O loop reads the same everywhere. */
int rtc_socket_disable_connreset(rtc_socket_t s);
int rtc_setsockopt_int(rtc_socket_t s, int level, int name, int value);

/* Wipes memory in a way the compiler will not drop. */
void rtc_secure_zero(void* p, size_t n);

#ifdef __cplusplus
}
#endif

#endif

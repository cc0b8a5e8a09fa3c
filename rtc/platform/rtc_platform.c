/*
 * Gives the engine its mutexes, clocks, random bytes and UDP sockets on Linux. Clock, random and
 * socket calls go through process-wide atomic pointers that can be replaced, and fall back to the
 * system when none is set. The pointer is loaded anew on each call, so a socket must be used and
 * closed under the same table that opened it. The public socket functions check their arguments
 * and then dispatch to the table, whose default entries are the sys_ functions. System sockets are
 * non-blocking: sends and receives report that they would block, and waiting for input is left to
 * the poll call.
 */
#define _GNU_SOURCE
#include "rtc/platform/rtc_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdatomic.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

/* ---- critical sections ---- */

void rtc_mutex_init(RtcMutex* mutex) {
    /* A null mutex is ignored here and in the three functions below, so such a lock gives no
       exclusion. */
    if (mutex) {
        pthread_mutex_init(&mutex->m, NULL);
    }
}

void rtc_mutex_destroy(RtcMutex* mutex) {
    if (mutex) {
        pthread_mutex_destroy(&mutex->m);
    }
}

void rtc_mutex_lock(RtcMutex* mutex) {
    if (mutex) {
        pthread_mutex_lock(&mutex->m);
    }
}

void rtc_mutex_unlock(RtcMutex* mutex) {
    if (mutex) {
        pthread_mutex_unlock(&mutex->m);
    }
}

/* ---- one-time start ---- */

static pthread_once_t g_net_once = PTHREAD_ONCE_INIT;
static int g_net_result = -1;

static void net_startup_once(void) {
    /* BSD sockets need no start-up; every send passes MSG_NOSIGNAL, so a
     * closed peer never raises SIGPIPE either. */
    g_net_result = 0;
}

/* pthread_once returns only after the start-up routine has finished, also to threads that arrive
   meanwhile, so the plain result can be read without a lock. */
int rtc_net_startup(void) {
    if (pthread_once(&g_net_once, net_startup_once) != 0) {
        return -1;
    }
    return g_net_result;
}

/* ---- clocks ---- */

static _Atomic(const RtcClockSource*) g_clock;

/* Only the pointer is kept, so the source must stay alive while it is set. Null brings the system
   clocks back. */
void rtc_clock_set_source(const RtcClockSource* source) {
    atomic_store(&g_clock, source);
}

/* Microseconds, rounded down: 12 s and 345,678,901 ns give 12,345,678. A failed read gives 0. */
static uint64_t system_monotonic_us(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return 0;
    }
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

static uint64_t system_wall_us(void) {
    struct timespec ts;
    /* A time before 1970 is negative and would become a huge value when cast to unsigned, so it
       gives 0 instead. */
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) {
        return 0;
    }
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

uint64_t rtc_now_us(void) {
    const RtcClockSource* c = atomic_load(&g_clock);
    /* A source may supply just one of the two clocks; the one it leaves null comes from the
       system. */
    if (c && c->monotonic_us) {
        return c->monotonic_us(c->user);
    }
    return system_monotonic_us();
}

uint64_t rtc_wall_clock_us(void) {
    const RtcClockSource* c = atomic_load(&g_clock);
    if (c && c->wall_us) {
        return c->wall_us(c->user);
    }
    return system_wall_us();
}

/* ---- random ---- */

static _Atomic(RtcRandomSourceFn) g_random_fn;
static void* _Atomic g_random_user;

void rtc_random_set_source(RtcRandomSourceFn fn, void* user) {
    /* The user pointer is stored before the function, and rtc_random loads them in the opposite
       order, so a thread that sees a newly set function does not miss its user pointer. */
    atomic_store(&g_random_user, user);
    atomic_store(&g_random_fn, fn);
}

static int system_random(uint8_t* buffer, size_t length) {
    size_t done = 0;
    /* getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
       on from what is already filled. */
    while (done < length) {
        ssize_t n = getrandom(buffer + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        done += (size_t)n;
    }
    return 0;
}

int rtc_random(void* buffer, size_t length) {
    if (!buffer && length > 0) {
        return -1;
    }
    /* A length of zero succeeds without asking the source, even with a null buffer. */
    if (length == 0) {
        return 0;
    }
    RtcRandomSourceFn fn = atomic_load(&g_random_fn);
    if (fn) {
        return fn(atomic_load(&g_random_user), (uint8_t*)buffer, length) == 0 ? 0 : -1;
    }
    return system_random((uint8_t*)buffer, length);
}

/* Writes n characters and a terminating zero, so the buffer needs n + 1 bytes: 9 for a token of 8.
   n may be at most 64, the size of the local array. On failure a non-null buffer holds an empty
   string. */
int rtc_random_token(char* buffer, size_t n) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (!buffer) {
        return -1;
    }
    buffer[0] = '\0';
    if (n > 64) {
        return -1;
    }
    uint8_t bytes[64];
    if (rtc_random(bytes, n) != 0) {
        return -1;
    }
    for (size_t i = 0; i < n; ++i) {
        /* The remainder picks the character: a byte of 200 gives index 14, the letter O. */
        buffer[i] = kAlphabet[bytes[i] % 62];
    }
    buffer[n] = '\0';
    /* The token can be worked out from these bytes, so they are not left on the stack. */
    rtc_secure_zero(bytes, sizeof bytes);
    return 0;
}

/* ---- UDP sockets ---- */

static rtc_socket_t sys_open(void* user, int family) {
    (void)user;
    if (family != AF_INET && family != AF_INET6) {
        return RTC_INVALID_SOCKET;
    }
    /* Setting both flags at creation leaves no moment in which another thread's exec could inherit
       the socket or a call on it could block. */
    int s = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) {
        return RTC_INVALID_SOCKET;
    }
    /* With IPV6_V6ONLY off, one IPv6 socket also carries IPv4 traffic under mapped addresses. If
       that cannot be set, the open fails rather than return an IPv6-only socket. */
    if (family == AF_INET6) {
        int off = 0;
        if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
            close(s);
            return RTC_INVALID_SOCKET;
        }
    }
    return s;
}

static int sys_bind(void* user, rtc_socket_t s, const struct sockaddr* addr, socklen_t len) {
    (void)user;
    return bind(s, addr, len) == 0 ? 0 : -1;
}

static int sys_connect(void* user, rtc_socket_t s, const struct sockaddr* addr, socklen_t len) {
    (void)user;
    return connect(s, addr, len) == 0 ? 0 : -1;
}

/* The incoming value of *len is ignored and replaced by the full storage size. After a bind to
   port 0 this is how the port the system chose is learned. */
static int sys_local_address(void* user, rtc_socket_t s, struct sockaddr_storage* addr,
                             socklen_t* len) {
    (void)user;
    *len = sizeof *addr;
    return getsockname(s, (struct sockaddr*)addr, len) == 0 ? 0 : -1;
}

static long sys_send_to(void* user, rtc_socket_t s, const void* data, size_t length,
                        const struct sockaddr* addr, socklen_t len) {
    (void)user;
    for (;;) {
        /* Without an address the datagram goes to the peer set by connect. */
        ssize_t n = addr ? sendto(s, data, length, MSG_NOSIGNAL, addr, len)
                         : send(s, data, length, MSG_NOSIGNAL);
        if (n >= 0) {
            return (long)n;
        }
        if (errno == EINTR) {
            continue;
        }
        /* Kept apart from would-block so that the caller can tell a shortage of system buffers
           from a full socket. */
        if (errno == ENOBUFS) {
            return RTC_SOCKET_NO_BUFFERS;
        }
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? RTC_SOCKET_WOULD_BLOCK
                                                         : RTC_SOCKET_ERROR;
    }
}

/* A result of 0 is an empty datagram, not an end of stream. A datagram longer than capacity is cut
   and its rest is lost. When no address is wanted, *len becomes 0. */
static long sys_recv_from(void* user, rtc_socket_t s, void* buffer, size_t capacity,
                          struct sockaddr_storage* addr, socklen_t* len) {
    (void)user;
    for (;;) {
        socklen_t l = sizeof(struct sockaddr_storage);
        ssize_t n = recvfrom(s, buffer, capacity, 0, (struct sockaddr*)addr, addr ? &l : NULL);
        if (n >= 0) {
            if (len) {
                *len = addr ? l : 0;
            }
            return (long)n;
        }
        if (errno == EINTR) {
            continue;
        }
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? RTC_SOCKET_WOULD_BLOCK
                                                         : RTC_SOCKET_ERROR;
    }
}

/* Returns the index of the first ready socket, -1 on timeout and -2 on failure. Later sockets may
   be ready too, so a caller that waits on several should read them all, as the I/O thread does. */
static int sys_wait_readable(void* user, const rtc_socket_t* sockets, int count, int timeout_ms) {
    (void)user;
    struct pollfd fds[16];
    /* The limit is the size of the local array. */
    if (count <= 0 || count > 16) {
        return -2;
    }
    for (int i = 0; i < count; ++i) {
        fds[i].fd = sockets[i];
        fds[i].events = POLLIN;
        fds[i].revents = 0;
    }
    int r;
    do {
        /* Any negative timeout waits without end. After a signal the wait starts again with the
           full timeout, so it can last longer than asked. */
        r = poll(fds, (nfds_t)count, timeout_ms < 0 ? -1 : timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        return -2;
    }
    for (int i = 0; i < count; ++i) {
        /* Errors and hang-ups count as ready, so that the caller's next receive picks up the error
           instead of the wait going on. */
        if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
            return i;
        }
    }
    return -1;
}

static int sys_set_option(void* user, rtc_socket_t s, int level, int name, int value) {
    (void)user;
    return setsockopt(s, level, name, &value, sizeof value) == 0 ? 0 : -1;
}

static void sys_close(void* user, rtc_socket_t s) {
    (void)user;
    if (s >= 0) {
        close(s);
    }
}

/* The entries are matched by position and must follow the field order of RtcSocketOps. The final
   null is the user pointer, which the sys_ functions ignore. */
static const RtcSocketOps kSystemSockets = {
    sys_open,      sys_bind,          sys_connect,    sys_local_address, sys_send_to,
    sys_recv_from, sys_wait_readable, sys_set_option, sys_close,         NULL,
};

const RtcSocketOps* rtc_socket_system_ops(void) {
    return &kSystemSockets;
}

static _Atomic(const RtcSocketOps*) g_socket_ops;

/* The table is not copied and must outlive its use; null restores the system sockets. */
void rtc_socket_set_ops(const RtcSocketOps* ops) {
    atomic_store(&g_socket_ops, ops);
}

static const RtcSocketOps* socket_ops(void) {
    const RtcSocketOps* ops = atomic_load(&g_socket_ops);
    return ops ? ops : &kSystemSockets;
}

rtc_socket_t rtc_udp_open(int family) {
    const RtcSocketOps* ops = socket_ops();
    return ops->open(ops->user, family);
}

int rtc_udp_bind(rtc_socket_t s, const struct sockaddr* addr, socklen_t len) {
    if (s == RTC_INVALID_SOCKET || !addr) {
        return -1;
    }
    const RtcSocketOps* ops = socket_ops();
    return ops->bind(ops->user, s, addr, len);
}

int rtc_udp_connect(rtc_socket_t s, const struct sockaddr* addr, socklen_t len) {
    if (s == RTC_INVALID_SOCKET || !addr) {
        return -1;
    }
    const RtcSocketOps* ops = socket_ops();
    return ops->connect(ops->user, s, addr, len);
}

int rtc_udp_local_address(rtc_socket_t s, struct sockaddr_storage* addr, socklen_t* len) {
    if (s == RTC_INVALID_SOCKET || !addr || !len) {
        return -1;
    }
    const RtcSocketOps* ops = socket_ops();
    return ops->local_address(ops->user, s, addr, len);
}

long rtc_udp_send_to(rtc_socket_t s, const void* data, size_t length, const struct sockaddr* addr,
                     socklen_t len) {
    /* Null data is accepted with length 0, which sends an empty datagram. */
    if (s == RTC_INVALID_SOCKET || (!data && length > 0)) {
        return RTC_SOCKET_ERROR;
    }
    const RtcSocketOps* ops = socket_ops();
    return ops->send_to(ops->user, s, data, length, addr, len);
}

long rtc_udp_recv_from(rtc_socket_t s, void* buffer, size_t capacity, struct sockaddr_storage* addr,
                       socklen_t* len) {
    if (s == RTC_INVALID_SOCKET || (!buffer && capacity > 0)) {
        return RTC_SOCKET_ERROR;
    }
    const RtcSocketOps* ops = socket_ops();
    return ops->recv_from(ops->user, s, buffer, capacity, addr, len);
}

int rtc_udp_wait_readable(const rtc_socket_t* sockets, int count, int timeout_ms) {
    if (!sockets || count <= 0) {
        return -2;
    }
    const RtcSocketOps* ops = socket_ops();
    return ops->wait_readable(ops->user, sockets, count, timeout_ms);
}

void rtc_udp_close(rtc_socket_t s) {
    if (s == RTC_INVALID_SOCKET) {
        return;
    }
    const RtcSocketOps* ops = socket_ops();
    ops->close(ops->user, s);
}

int rtc_socket_set_nonblocking(rtc_socket_t s) {
    if (s == RTC_INVALID_SOCKET) {
        return -1;
    }
    /* Under a replaced table the handle need not be a real descriptor, so fcntl is not tried on it
       and success is reported. */
    if (atomic_load(&g_socket_ops)) {
        return 0;
    }
    /* The present flags are read first so that setting O_NONBLOCK keeps the others. */
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) {
        return -1;
    }
    return fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

/* Sets no option here; it only tells a valid handle from an invalid one. */
int rtc_socket_disable_connreset(rtc_socket_t s) {
    return s == RTC_INVALID_SOCKET ? -1 : 0;
}

int rtc_setsockopt_int(rtc_socket_t s, int level, int name, int value) {
    if (s == RTC_INVALID_SOCKET) {
        return -1;
    }
    const RtcSocketOps* ops = socket_ops();
    return ops->set_option(ops->user, s, level, name, value);
}

/* explicit_bzero is not optimised away, whereas a memset of a buffer that is never read again may
   be. */
void rtc_secure_zero(void* p, size_t n) {
    if (p && n) {
        explicit_bzero(p, n);
    }
}

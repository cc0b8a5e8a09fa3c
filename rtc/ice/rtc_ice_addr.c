#include "rtc/ice/rtc_ice_addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

/* The IPv4 address and port of an IPv4 or IPv4-mapped IPv6 address. */
static int as_ipv4(const struct sockaddr* a, uint32_t* addr, uint16_t* port) {
    if (a->sa_family == AF_INET) {
        const struct sockaddr_in* in = (const struct sockaddr_in*)a;
        memcpy(addr, &in->sin_addr, 4);
        *port = in->sin_port;
        return 1;
    }
    if (a->sa_family == AF_INET6) {
        const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)a;
        if (memcmp(in6->sin6_addr.s6_addr, kMappedPrefix, 12) == 0) {
            memcpy(addr, in6->sin6_addr.s6_addr + 12, 4);
            *port = in6->sin6_port;
            return 1;
        }
    }
    return 0;
}

int rtc_addr_equal(const struct sockaddr* a, const struct sockaddr* b) {
    if (a == NULL || b == NULL) {
        return 0;
    }
    uint32_t a4, b4;
    uint16_t ap, bp;
    int av4 = as_ipv4(a, &a4, &ap);
    int bv4 = as_ipv4(b, &b4, &bp);
    if (av4 || bv4) {
        return av4 && bv4 && a4 == b4 && ap == bp;
    }
    if (a->sa_family != AF_INET6 || b->sa_family != AF_INET6) {
        return 0;
    }
    const struct sockaddr_in6* x = (const struct sockaddr_in6*)a;
    const struct sockaddr_in6* y = (const struct sockaddr_in6*)b;
    return memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0 && x->sin6_port == y->sin6_port &&
           x->sin6_scope_id == y->sin6_scope_id;
}

int rtc_addr_normalize(const struct sockaddr* in, int dual_stack, struct sockaddr_storage* out,
                       socklen_t* out_len) {
    if (in == NULL || out == NULL || out_len == NULL) {
        return -1;
    }
    memset(out, 0, sizeof *out);
    uint32_t v4;
    uint16_t port;
    int is_v4 = as_ipv4(in, &v4, &port);
    if (dual_stack) {
        struct sockaddr_in6* o = (struct sockaddr_in6*)out;
        if (is_v4) {
            o->sin6_family = AF_INET6;
            memcpy(o->sin6_addr.s6_addr, kMappedPrefix, 12);
            memcpy(o->sin6_addr.s6_addr + 12, &v4, 4);
            o->sin6_port = port;
        } else if (in->sa_family == AF_INET6) {
            memcpy(o, in, sizeof *o);
        } else {
            return -1;
        }
        *out_len = sizeof(struct sockaddr_in6);
        return 0;
    }
    if (!is_v4) {
        return -1;
    }
    struct sockaddr_in* o = (struct sockaddr_in*)out;
    o->sin_family = AF_INET;
    memcpy(&o->sin_addr, &v4, 4);
    o->sin_port = port;
    *out_len = sizeof(struct sockaddr_in);
    return 0;
}

int rtc_addr_parse(const char* text, uint16_t port, struct sockaddr_storage* out,
                   socklen_t* out_len) {
    if (text == NULL || out == NULL || out_len == NULL) {
        return -1;
    }
    memset(out, 0, sizeof *out);
    struct sockaddr_in* in = (struct sockaddr_in*)out;
    if (inet_pton(AF_INET, text, &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        *out_len = sizeof *in;
        return 0;
    }
    struct sockaddr_in6* in6 = (struct sockaddr_in6*)out;
    if (inet_pton(AF_INET6, text, &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        *out_len = sizeof *in6;
        return 0;
    }
    return -1;
}

int rtc_addr_in_overlay(const struct sockaddr* a) {
    if (a == NULL) {
        return 0;
    }
    uint32_t v4;
    uint16_t port;
    if (as_ipv4(a, &v4, &port)) {
        uint32_t host = ntohl(v4);
        return (host & 0xFFC00000u) == 0x64400000u; /* 100.64.0.0/10 */
    }
    if (a->sa_family == AF_INET6) {
        static const uint8_t kPrefix[6] = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
        return memcmp(((const struct sockaddr_in6*)a)->sin6_addr.s6_addr, kPrefix, 6) == 0;
    }
    return 0;
}

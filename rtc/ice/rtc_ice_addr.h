/* Socket-address helpers of the ICE agent. */
#ifndef RTC_ICE_RTC_ICE_ADDR_H
#define RTC_ICE_RTC_ICE_ADDR_H

#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

/* IPv4: address and port; IPv6: address, port and scope id; an IPv4-mapped
 * IPv6 address equals the IPv4 one. 1 when equal, else 0 (also for null). */
int rtc_addr_equal(const struct sockaddr* a, const struct sockaddr* b);

/* Converts an address to the media socket's family: with a dual-stack socket
 * IPv4 becomes IPv4-mapped IPv6; with an IPv4 socket IPv4-mapped IPv6 becomes
 * IPv4 and other IPv6 is refused. 0, or -1 when it cannot be used. */
int rtc_addr_normalize(const struct sockaddr* in, int dual_stack, struct sockaddr_storage* out,
                       socklen_t* out_len);

/* Parses a literal IPv4 or IPv6 address with a port. 0 or -1. */
int rtc_addr_parse(const char* text, uint16_t port, struct sockaddr_storage* out,
                   socklen_t* out_len);

/* 100.64.0.0/10 (also IPv4-mapped) or fd7a:115c:a1e0::/48. */
int rtc_addr_in_overlay(const struct sockaddr* a);

#ifdef __cplusplus
}
#endif

#endif

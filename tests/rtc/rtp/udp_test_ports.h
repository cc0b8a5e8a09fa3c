// Loopback UDP ports for tests whose receiver binds the ports itself.
#ifndef TESTS_RTC_RTP_UDP_TEST_PORTS_H
#define TESTS_RTC_RTP_UDP_TEST_PORTS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace marlune {

namespace udptest {

inline int BoundUdp(uint16_t port, int* fd) {
    *fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(*fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// An even ephemeral port whose odd neighbour (for RTCP) is free as well.
inline uint16_t FreePortPair() {
    for (int attempt = 0; attempt < 50; attempt++) {
        int a, b;
        int port = BoundUdp(0, &a);
        if (port < 0) {
            continue;
        }
        close(a);
        port &= ~1;
        if (BoundUdp(static_cast<uint16_t>(port), &a) < 0) {
            continue;
        }
        if (BoundUdp(static_cast<uint16_t>(port + 1), &b) < 0) {
            close(a);
            continue;
        }
        close(a);
        close(b);
        return static_cast<uint16_t>(port);
    }
    return 0;
}

// Bytes waiting in the receive queue of the socket bound to the UDP port on
// any local address, as the kernel counts them (buffer overhead included);
// -1 while no socket is bound to it.
inline long ReceiveQueueBytes(uint16_t port) {
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port);
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line)) {
            char local[64] = {};
            unsigned long tx = 0, rx = 0;
            if (std::sscanf(line.c_str(), " %*s %63s %*s %*s %lx:%lx", local, &tx, &rx) == 3) {
                std::string address = local;
                size_t colon = address.rfind(':');
                if (colon != std::string::npos && address.substr(colon) == want) {
                    return static_cast<long>(rx);
                }
            }
        }
    }
    return -1;
}

inline bool PortBound(uint16_t port) {
    return ReceiveQueueBytes(port) >= 0;
}

// Waits, up to 10 s, until the reader of the port has its queue down to at
// most `limit` bytes. A sender that waits for this before each burst never
// overflows the socket buffer of a reader slowed down by a loaded machine;
// the buffer is capped by the system however large the reader asks for.
inline bool WaitForReader(uint16_t port, long limit) {
    for (int i = 0; i < 10000; i++) {
        long queued = ReceiveQueueBytes(port);
        if (queued >= 0 && queued <= limit) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace udptest

}  // namespace marlune

#endif

/*
 * Start opens two loopback sockets and launches one thread, which loops in Run until the
 * destructor sets stop_. Datagrams read from front_ leave through back_ to the peer, and datagrams
 * read from back_ go to the address last heard on front_. Dropping by payload type happens on the
 * way to the browser, while the record rule is applied both ways by a shared lambda. Delayed
 * datagrams wait in a queue local to the thread, ordered by due time. Callers steer the running
 * thread through atomics and through rule_, which has its own mutex.
 */
#include "tests/rtc/peer/udp_forwarder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <vector>

namespace marlune {

namespace {

using Clock = std::chrono::steady_clock;

// A datagram held back until its time.
struct Held {
    int fd;
    sockaddr_in6 to;
    socklen_t to_length;
    std::vector<uint8_t> data;
};

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back. On failure the
// descriptor is closed and -1 returned.
int LoopbackSocket(uint16_t* port) {
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // An IPv6-only socket cannot bind the IPv4-mapped address below, and the system default can be
    // either.
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    if (port != nullptr) {
        *port = ntohs(a.sin6_port);
    }
    return fd;
}

}  // namespace

UdpForwarder::~UdpForwarder() {
    // Run polls and sends on both sockets, so they are closed after the join. An idle thread
    // notices stop_ within about one 50 ms poll.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (front_ >= 0) {
        close(front_);
    }
    if (back_ >= 0) {
        close(back_);
    }
}

uint16_t UdpForwarder::Start(uint16_t peer_port) {
    uint16_t port = 0;
    front_ = LoopbackSocket(&port);
    back_ = LoopbackSocket(nullptr);
    if (front_ < 0 || back_ < 0) {
        return 0;
    }
    peer_.sin_family = AF_INET;
    peer_.sin_port = htons(peer_port);
    peer_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The sockets and peer_ are set before the thread starts, so Run reads them without a lock.
    thread_ = std::thread([this] { Run(); });
    return port;
}

void UdpForwarder::ImpairRecords(const RecordRule& rule) {
    std::lock_guard<std::mutex> lock(rule_mutex_);
    rule_ = rule;
}

void UdpForwarder::Run() {
    sockaddr_in6 browser = {};
    socklen_t browser_length = 0;
    uint64_t rtp_seen = 0;
    sockaddr_in6 peer6 = {};
    peer6.sin6_family = AF_INET6;
    peer6.sin6_port = peer_.sin_port;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &peer6.sin6_addr);
    // The fixed seed repeats the same sequence of rolls on every run.
    std::mt19937 rng(20);
    // Equal times keep their arrival order.
    std::multimap<Clock::time_point, Held> held;
    auto roll = [&](int percent) { return percent > 0 && static_cast<int>(rng() % 100) < percent; };
    auto forward = [&](int fd, const sockaddr_in6& to, socklen_t to_length, const uint8_t* data,
                       size_t n) {
        // Copying the rule keeps the mutex free during the send.
        RecordRule rule;
        {
            std::lock_guard<std::mutex> lock(rule_mutex_);
            rule = rule_;
        }
        int delay_ms = 0;
        if (n >= 13 && data[0] == 23) {  // DTLS application data
            if (roll(rule.drop_percent)) {
                records_dropped_++;
                return;
            }
            delay_ms = rule.delay_ms;
            // With a delay of 20 and a reorder of 30, a chosen record waits 50 ms, and one
            // arriving 10 ms later leaves after 20 and overtakes it.
            if (roll(rule.reorder_percent)) {
                records_reordered_++;
                delay_ms += rule.reorder_ms;
            }
        }
        if (delay_ms == 0) {
            sendto(fd, data, n, 0, reinterpret_cast<const sockaddr*>(&to), to_length);
            return;
        }
        held.emplace(Clock::now() + std::chrono::milliseconds(delay_ms),
                     Held{fd, to, to_length, std::vector<uint8_t>(data, data + n)});
    };
    uint8_t buf[2048];
    while (!stop_) {
        auto now = Clock::now();
        while (!held.empty() && held.begin()->first <= now) {
            const Held& h = held.begin()->second;
            sendto(h.fd, h.data.data(), h.data.size(), 0, reinterpret_cast<const sockaddr*>(&h.to),
                   h.to_length);
            held.erase(held.begin());
        }
        int wait_ms = 50;
        if (!held.empty()) {
            // Rounding up turns 0.4 ms into 1; rounding down would poll with 0 and spin until the
            // record is due.
            auto until = std::chrono::ceil<std::chrono::milliseconds>(held.begin()->first - now);
            wait_ms = std::clamp(static_cast<int>(until.count()), 0, wait_ms);
        }
        pollfd p[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
        if (poll(p, 2, wait_ms) <= 0) {
            continue;
        }
        if (p[0].revents & POLLIN) {
            sockaddr_in6 from = {};
            socklen_t len = sizeof from;
            ssize_t n =
                recvfrom(front_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0) {
                browser = from;
                browser_length = len;
                forward(back_, peer6, sizeof peer6, buf, static_cast<size_t>(n));
            }
        }
        if (p[1].revents & POLLIN) {
            ssize_t n = recv(back_, buf, sizeof buf, 0);
            if (n <= 0 || browser_length == 0) {
                continue;
            }
            int pt = buf[1] & 0x7F;
            // RTCP shares the version bits with RTP: a sender report's type 200 masks to 72,
            // inside the excluded 64 to 95.
            bool rtp = n >= 12 && buf[0] >= 128 && buf[0] <= 191 && !(pt >= 64 && pt <= 95);
            int every = drop_every_;
            // The counter advances for matching packets alone, so with every at 3 the 3rd, 6th and
            // 9th of that type are dropped.
            if (rtp && every > 0 && pt == drop_pt_ && ++rtp_seen % every == 0) {
                dropped_++;
                continue;
            }
            forward(front_, browser, browser_length, buf, static_cast<size_t>(n));
        }
    }
}

}  // namespace marlune

// Time of one DTLS 1.2 handshake on loopback, seen from an OpenSSL client:
// against our endpoint and against OpenSSL's own DTLS server configured the
// same way (ECDHE-ECDSA-AES128-GCM-SHA256 on P-256, client certificate,
// SRTP_AES128_CM_SHA1_80, no cookie exchange), in one run, with the ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/dtls/openssl_client.h"
#include "rtc/dtls/rtc_dtls.h"
#include "rtc/platform/rtc_platform.h"

namespace marlune {

namespace {

using benchdtls::Identity;
using benchdtls::MakeContext;
using benchdtls::MakeIdentity;
using benchdtls::NewConnection;
using benchdtls::UdpSocket;

// Runs the same client against two servers in turn, ours and OpenSSL's, with a new socket pair and
// a server thread for each handshake. ClientHandshake times the client on the main thread while
// OurServer or OpensslServer answers on the other end, and a time counts only if both ends report
// success. The contexts and identities are made once and shared by all iterations, so their cost
// stays out of the figures. Creating our endpoint is also left out of the handshake time and
// measured in a loop of its own at the end.
constexpr int kHandshakes = 40;

// One client handshake on a connected socket; its duration in µs, or -1.
double ClientHandshake(SSL_CTX* ctx, int fd) {
    // Each handshake gets a new connection object, made before the clock starts.
    SSL* ssl = NewConnection(ctx, fd);
    auto t0 = std::chrono::steady_clock::now();
    int rc = SSL_connect(ssl);
    auto t1 = std::chrono::steady_clock::now();
    // Also frees the BIO, but that was made with BIO_NOCLOSE, so the descriptor stays open and the
    // caller closes it.
    SSL_free(ssl);
    return rc == 1 ? std::chrono::duration<double, std::micro>(t1 - t0).count() : -1;
}

struct Pair {
    int client, server;
};

// Both sockets are bound before either is connected, since each needs the other's port. Connected
// sockets accept datagrams from their peer only, and NewConnection needs the peer's address from
// getpeername.
Pair ConnectedPair() {
    sockaddr_in ca{}, sa{};
    Pair p{UdpSocket(&ca), UdpSocket(&sa)};
    connect(p.client, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    connect(p.server, reinterpret_cast<sockaddr*>(&ca), sizeof ca);
    return p;
}

// Send callback for our endpoint: ctx points to the descriptor held by OurServer, and the result
// is the number of bytes sent or -1.
int SendOn(void* ctx, const uint8_t* data, size_t n) {
    int fd = *static_cast<int*>(ctx);
    ssize_t r = send(fd, data, n, MSG_NOSIGNAL);
    return r < 0 ? -1 : static_cast<int>(r);
}

// Our endpoint serves one handshake on fd; true when it completed.
bool OurServer(RtcDtls* ep, int fd, const std::string& client_fingerprint) {
    if (rtc_dtls_setup(ep, 1, client_fingerprint.c_str(), SendOn, &fd) != 0) {
        return false;
    }
    // This deadline bounds the server thread, and so the join in Main, if the client gives up
    // without finishing.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint8_t buf[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // The wait is at most 5 ms, so the endpoint's timer below is still served when no datagram
        // arrives.
        if (poll(&p, 1, 5) > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                int r = rtc_dtls_input(ep, buf, static_cast<size_t>(n), rtc_now_us(), nullptr);
                // Only this result ends the loop with success; a negative one is a failure, and
                // any other means more datagrams are awaited.
                if (r == RTC_DTLS_CONNECTED) {
                    return true;
                }
                if (r < 0) {
                    return false;
                }
            }
        }
        // Runs on each pass that has not returned, after a datagram as well as after an empty
        // wait, because this loop is what drives the endpoint's timer.
        if (rtc_dtls_on_timer(ep, rtc_now_us(), nullptr) < 0) {
            return false;
        }
    }
    return false;
}

// SSL_accept does its own receiving and timing on the blocking socket, so no loop like the one in
// OurServer is needed.
bool OpensslServer(SSL_CTX* ctx, int fd) {
    SSL* ssl = NewConnection(ctx, fd);
    int rc = SSL_accept(ssl);
    SSL_free(ssl);
    return rc == 1;
}

// With all 40 handshakes good this is v[20], the upper of the two middle times. An empty list
// gives 0, which the ratio below checks for.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int Main() {
    Identity client = MakeIdentity("client");
    Identity server = MakeIdentity("server");
    SSL_CTX* client_ctx = MakeContext(DTLS_client_method(), client);
    SSL_CTX* server_ctx = MakeContext(DTLS_server_method(), server);

    std::vector<double> ours, theirs;
    int failures = 0;
    for (int i = 0; i < kHandshakes; ++i) {
        {
            RtcDtls* ep = rtc_dtls_create();  // certificate made ahead, as OpenSSL's
            Pair p = ConnectedPair();
            std::atomic<bool> ok{false};
            // The client may send before this thread first polls: the server's socket is already
            // bound, so the datagram waits in its receive buffer.
            std::thread srv([&] { ok = OurServer(ep, p.server, client.fingerprint); });
            double us = ClientHandshake(client_ctx, p.client);
            // The join comes before reading ok, destroying the endpoint and closing the sockets,
            // all of which the server thread uses until it ends.
            srv.join();
            if (us >= 0 && ok) {
                ours.push_back(us);
            } else {
                ++failures;
            }
            rtc_dtls_destroy(ep);
            close(p.client);
            close(p.server);
        }
        {
            Pair p = ConnectedPair();
            std::atomic<bool> ok{false};
            std::thread srv([&] { ok = OpensslServer(server_ctx, p.server); });
            double us = ClientHandshake(client_ctx, p.client);
            srv.join();
            if (us >= 0 && ok) {
                theirs.push_back(us);
            } else {
                ++failures;
            }
            close(p.client);
            close(p.server);
        }
    }
    // Creation cost of our endpoint (key pair and certificate) on its own.
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kHandshakes; ++i) {
        rtc_dtls_destroy(rtc_dtls_create());
    }
    // An average over the whole loop, unlike the handshake figures, and it includes destroying the
    // endpoint.
    double create_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
        kHandshakes;

    double m_ours = Median(ours), m_theirs = Median(theirs);
    std::printf("DTLS 1.2 handshake on loopback, OpenSSL client, median of %d\n", kHandshakes);
    std::printf("  our server      %9.0f us (%zu ok)\n", m_ours, ours.size());
    std::printf("  OpenSSL server  %9.0f us (%zu ok)\n", m_theirs, theirs.size());
    std::printf("  ratio ours/OpenSSL time = %.2f (lower is faster)\n",
                m_theirs > 0 ? m_ours / m_theirs : 0.0);
    std::printf("  our endpoint creation (key pair and certificate): %.0f us\n", create_us);
    SSL_CTX_free(client_ctx);
    SSL_CTX_free(server_ctx);
    // A context holds its own references to the certificate and key, so the ones MakeIdentity
    // created still have to be released here.
    X509_free(client.cert);
    X509_free(server.cert);
    EVP_PKEY_free(client.key);
    EVP_PKEY_free(server.key);
    // One failed handshake among the 80, on either server, makes the exit status 1, even though
    // the medians are still printed.
    return failures == 0 ? 0 : 1;
}

}  // namespace marlune

int main() {
    return marlune::Main();
}

// Time from rtc_peer_send_video of a 1 MB H.264 key frame to its last packet
// handed to the socket, through a whole peer on loopback: the peer's own
// I/O thread, pacer and SRTP, after a real ICE check and a DTLS handshake
// with an OpenSSL client standing in for the browser. The frames are spaced
// so that every one starts on a refilled budget (the pacer unconstrained).
// No independent sender of this path can be set up here, so the figure is
// absolute, printed with the machine's core count.
//
//   bench_peer_key_frame [frames]   (default 20)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/dtls/openssl_client.h"
#include "bench/rtp/key_frame.h"
#include "rtc/ice/rtc_stun.h"
#include "rtc/peer/rtc_peer.h"
#include "rtc/platform/rtc_platform.h"

namespace marlune {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUfrag[] = "bnch";
constexpr char kPwd[] = "benchpasswordbenchpasswd";

// What the peer's socket hands to the system: video packets of the
// negotiated payload type, and when the last one went.
struct SendLog {
    std::atomic<int> payload_type{-1};
    std::atomic<uint64_t> video_packets{0};
    std::atomic<int64_t> last_video_ns{0};
};
SendLog g_log;

long LoggingSend(void* user, rtc_socket_t s, const void* data, size_t length, const sockaddr* addr,
                 socklen_t len) {
    const RtcSocketOps* system = rtc_socket_system_ops();
    long r = system->send_to(user, s, data, length, addr, len);
    const auto* p = static_cast<const uint8_t*>(data);
    if (r > 0 && length >= 12 && (p[0] & 0xC0) == 0x80 &&
        (p[1] & 0x7F) == g_log.payload_type.load(std::memory_order_relaxed)) {
        g_log.last_video_ns.store(Clock::now().time_since_epoch().count());
        g_log.video_packets.fetch_add(1);
    }
    return r;
}

std::string Fixture(const char* name) {
    std::ifstream in(std::string(MARLUNE_SOURCE_DIR) + "/tests/rtc/sdp/fixtures/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A browser's offer that names our client: its address as the only
// candidate, our ICE credentials and our certificate's fingerprint.
std::string Offer(uint16_t port, const std::string& fingerprint) {
    std::string text = std::regex_replace(Fixture("chromium_video_audio.sdp"),
                                          std::regex("a=candidate:[^\r\n]*\r?\n"), "");
    text = std::regex_replace(
        text, std::regex("(a=setup:[a-z]+\r?\n)"),
        "$1a=candidate:1 1 udp 2122260223 127.0.0.1 " + std::to_string(port) + " typ host\r\n");
    text = std::regex_replace(text, std::regex("a=ice-ufrag:[^\r\n]*"),
                              std::string("a=ice-ufrag:") + kUfrag);
    text = std::regex_replace(text, std::regex("a=ice-pwd:[^\r\n]*"),
                              std::string("a=ice-pwd:") + kPwd);
    return std::regex_replace(text, std::regex("a=fingerprint:sha-256 [^\r\n]*"),
                              "a=fingerprint:sha-256 " + fingerprint);
}

std::string AnswerField(const std::string& answer, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(answer, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// The browser's socket, with room for a whole key frame.
int ClientSocket(uint16_t* port) {
    sockaddr_in a{};
    int fd = benchdtls::UdpSocket(&a);
    *port = ntohs(a.sin_port);
    int big = 1 << 22;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return fd;
}

// Reads and drops whatever waits on fd for up to ms.
void Drain(int fd, int ms) {
    uint8_t buf[2048];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
        if (recv(fd, buf, sizeof buf, 0) < 0) {
            return;
        }
    }
}

// The browser's first check from fd, which selects the path; true once the
// peer reports ICE connected.
bool ConnectIce(RtcPeer* peer, int fd, const std::string& ufrag, const std::string& pwd) {
    for (int attempt = 0; attempt < 50; attempt++) {
        uint8_t id[12];
        for (uint8_t& b : id) {
            b = static_cast<uint8_t>(std::rand());
        }
        uint8_t request[640];
        int n = rtc_stun_build_binding_request(ufrag.c_str(), kUfrag, pwd.c_str(), 1, id, request,
                                               sizeof request);
        if (n <= 0 || send(fd, request, static_cast<size_t>(n), 0) != n) {
            return false;
        }
        Drain(fd, 20);
        RtcPeerStats stats;
        rtc_peer_get_stats(peer, &stats);
        if (stats.ice_connected) {
            return true;
        }
    }
    return false;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int Run(int frames) {
    benchdtls::Identity client = benchdtls::MakeIdentity("browser");
    SSL_CTX* ctx = benchdtls::MakeContext(DTLS_client_method(), client);
    uint16_t client_port = 0;
    int fd = ClientSocket(&client_port);

    RtcPeer* peer = rtc_peer_create(nullptr);
    std::vector<char> answer(16384);
    const char* const addresses[] = {"127.0.0.1"};
    std::string offer = Offer(client_port, client.fingerprint);
    if (peer == nullptr || rtc_peer_accept_offer(peer, offer.c_str(), addresses, 1, answer.data(),
                                                 answer.size()) != 0) {
        std::fprintf(stderr, "bench_peer_key_frame: the peer did not take the offer\n");
        return 1;
    }
    std::string text(answer.data());
    std::string ufrag = AnswerField(text, "a=ice-ufrag:([^\r\n]+)");
    std::string pwd = AnswerField(text, "a=ice-pwd:([^\r\n]+)");
    int peer_port = std::atoi(AnswerField(text, "127\\.0\\.0\\.1 ([0-9]+) typ host").c_str());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(peer_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);

    RtcPeerStats stats;
    SSL* ssl = nullptr;
    int result = 1;
    if (!ConnectIce(peer, fd, ufrag, pwd)) {
        std::fprintf(stderr, "bench_peer_key_frame: no ICE connection\n");
    } else if (ssl = benchdtls::NewConnection(ctx, fd), SSL_connect(ssl) != 1) {
        std::fprintf(stderr, "bench_peer_key_frame: the DTLS handshake failed\n");
    } else {
        for (int i = 0; i < 200; i++) {
            rtc_peer_get_stats(peer, &stats);
            if (stats.media_ready) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        result = stats.media_ready ? 0 : 1;
    }
    if (result != 0) {
        std::fprintf(stderr, "bench_peer_key_frame: media never became ready\n");
    } else {
        g_log.payload_type = stats.video_payload_type;
        std::vector<uint8_t> au = benchrtp::KeyFrame();
        std::vector<double> ms;
        int packets = 0;
        for (int i = 0; i < frames && result == 0; i++) {
            // Spaced well beyond the budget's refill time after a 1 MB burst.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Drain(fd, 0);
            uint64_t before = g_log.video_packets.load();
            RtcVideoFrame f = {};
            f.data = au.data();
            f.size = au.size();
            f.rtp_timestamp = static_cast<uint32_t>(i * 3000);
            f.key_frame = 1;
            auto start = Clock::now();
            packets = rtc_peer_send_video(peer, &f);
            auto deadline = start + std::chrono::seconds(2);
            while (static_cast<int64_t>(g_log.video_packets.load() - before) < packets &&
                   Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            if (packets <= 0 ||
                static_cast<int64_t>(g_log.video_packets.load() - before) < packets) {
                std::fprintf(stderr, "bench_peer_key_frame: frame %d did not leave whole\n", i);
                result = 1;
                break;
            }
            int64_t last = g_log.last_video_ns.load();
            ms.push_back(static_cast<double>(last - start.time_since_epoch().count()) / 1e6);
        }
        rtc_peer_get_stats(peer, &stats);
        if (result == 0) {
            std::printf(
                "1 MB H.264 key frame, rtc_peer_send_video to the last packet handed to the "
                "socket (peer on loopback, %d packets, %llu dropped), %u cores: median %.3f ms, "
                "best %.3f ms over %d frames (absolute figure)\n",
                packets, static_cast<unsigned long long>(stats.dropped),
                std::thread::hardware_concurrency(), Median(ms),
                *std::min_element(ms.begin(), ms.end()), frames);
        }
    }
    SSL_free(ssl);
    rtc_peer_destroy(peer);
    close(fd);
    SSL_CTX_free(ctx);
    X509_free(client.cert);
    EVP_PKEY_free(client.key);
    return result;
}

}  // namespace

int Main(int argc, char** argv) {
    int frames = argc > 1 ? std::atoi(argv[1]) : 20;
    if (frames < 1 || frames > 1000) {
        frames = 20;
    }
    RtcSocketOps ops = *rtc_socket_system_ops();
    ops.send_to = LoggingSend;
    rtc_socket_set_ops(&ops);
    int result = Run(frames);
    rtc_socket_set_ops(nullptr);
    return result;
}

}  // namespace marlune

int main(int argc, char** argv) {
    return marlune::Main(argc, argv);
}

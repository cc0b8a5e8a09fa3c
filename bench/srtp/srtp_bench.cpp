// SRTP protect of 1,200-byte RTP packets per second: ours and libsrtp2 on
// the same keys and packets, in one run, with the ratio.
#include <srtp2/srtp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "rtc/crypto/rtc_crypto.h"
#include "rtc/srtp/rtc_srtp.h"

namespace marlune {

namespace {

constexpr size_t kPacket = 1200;
constexpr int kPackets = 200000;
constexpr int kRounds = 5;

// Writes the fixed 12-byte RTP header over the start of the payload: version 2, payload type 96,
// the sequence number high byte first (0x1234 gives 0x12, 0x34), timestamp 0 and one constant
// SSRC, so the packets form a single stream. p must have room for 12 bytes.
void MakeRtp(uint8_t* p, uint16_t seq) {
    p[0] = 0x80;
    p[1] = 96;
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    std::memset(p + 4, 0, 4);
    p[8] = 0x4C;
    p[9] = 0x41;
    p[10] = 0x52;
    p[11] = 0x4B;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int Main() {
    if (srtp_init() != srtp_err_status_ok) {
        std::fprintf(stderr, "libsrtp2 init failed\n");
        return 1;
    }
    uint8_t key[30];
    rtc_random_bytes(nullptr, key, sizeof key);
    std::vector<uint8_t> payload(kPacket);
    rtc_random_bytes(nullptr, payload.data(), payload.size());
    // Protection works in place and appends an authentication tag, so the buffer needs room beyond
    // the 1,200 bytes.
    std::vector<uint8_t> buf(kPacket + 64);

    double best_ours = 1e9, best_theirs = 1e9;
    // The counters run on from round to round and wrap at 65,536: 200,000 packets are three wraps
    // and 3,392 more, so the second round starts at 3,392 with fresh contexts.
    uint16_t seq_ours = 0, seq_theirs = 0;
    for (int round = 0; round < kRounds; ++round) {
        SrtpKeys keys{};
        std::memcpy(keys.local_key_material, key, 30);
        std::memcpy(keys.remote_key_material, key, 30);
        keys.local_length = keys.remote_length = 30;
        RtcSrtp* ours = rtc_srtp_create(&keys);

        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        // Any outbound SSRC is accepted, so the one MakeRtp writes need not be repeated here.
        policy.ssrc.type = ssrc_any_outbound;
        policy.key = key;
        policy.window_size = 128;
        srtp_t theirs = nullptr;
        if (!ours || srtp_create(&theirs, &policy) != srtp_err_status_ok) {
            std::fprintf(stderr, "context creation failed\n");
            return 1;
        }

        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kPackets; ++i) {
            // The previous protect left ciphertext in buf, so each pass restores the packet first.
            // The libsrtp2 loop does the same, which puts the cost of the copy in both times.
            std::memcpy(buf.data(), payload.data(), kPacket);
            MakeRtp(buf.data(), seq_ours++);
            // len goes in as the plain length and comes back as the protected one, so it is set
            // anew for each packet.
            size_t len = kPacket;
            if (rtc_srtp_protect(ours, buf.data(), &len, buf.size()) != 0) {
                std::fprintf(stderr, "our protect failed\n");
                return 1;
            }
        }
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kPackets; ++i) {
            std::memcpy(buf.data(), payload.data(), kPacket);
            MakeRtp(buf.data(), seq_theirs++);
            int len = static_cast<int>(kPacket);
            if (srtp_protect(theirs, buf.data(), &len) != srtp_err_status_ok) {
                std::fprintf(stderr, "libsrtp2 protect failed\n");
                return 1;
            }
        }
        auto t2 = std::chrono::steady_clock::now();
        // The fastest round counts, which keeps a round slowed by other work on the machine out of
        // the result.
        best_ours = std::min(best_ours, Seconds(t0, t1));
        best_theirs = std::min(best_theirs, Seconds(t1, t2));
        rtc_srtp_destroy(ours);
        srtp_dealloc(theirs);
    }
    double ours_rate = kPackets / best_ours;
    double theirs_rate = kPackets / best_theirs;
    std::printf("SRTP protect, %zu-byte packets, best of %d rounds of %d\n", kPacket, kRounds,
                kPackets);
    std::printf("  ours     %12.0f packets/s\n", ours_rate);
    std::printf("  libsrtp2 %12.0f packets/s\n", theirs_rate);
    std::printf("  ratio ours/libsrtp2 = %.2f (goal >= 1.00)\n", ours_rate / theirs_rate);
    return 0;
}

}  // namespace marlune

int main() {
    return marlune::Main();
}

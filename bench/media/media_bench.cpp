// The whole send path of a 1 MB H.264 key frame: rtc_media_send_video to the
// last packet handed to the socket layer (packetize, pace with an
// unconstrained budget, number, encrypt with SRTP). No independent sender of
// this path runs here, so the figure is absolute, printed with the core count.
// bench_peer_key_frame times the same frame through a whole peer, from
// rtc_peer_send_video, with its I/O thread and real sockets.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/rtp/key_frame.h"
#include "rtc/crypto/rtc_crypto.h"
#include "rtc/media/rtc_media.h"

namespace marlune {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

struct Sink {
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

long FakeSend(void* user, const uint8_t*, size_t length) {
    static_cast<Sink*>(user)->packets++;
    static_cast<Sink*>(user)->bytes += length;
    return static_cast<long>(length);
}

struct OurSendPath {
    OurSendPath() : media(static_cast<RtcMedia*>(std::calloc(1, sizeof(RtcMedia)))) {
        SrtpKeys keys{};
        keys.profile = RTC_SRTP_PROFILE_AES128_CM_SHA1_80;
        rtc_random_bytes(nullptr, keys.local_key_material, 30);
        rtc_random_bytes(nullptr, keys.remote_key_material, 30);
        keys.local_length = keys.remote_length = 30;
        srtp = rtc_srtp_create(&keys);
        RtcMediaIo io{};
        io.send = FakeSend;
        io.user = &sink;
        rtc_media_init(media, &io, 0, 0, 0x11111111, 0x22222222, 0x33333333);
        rtc_media_setup_video(media, 102, 103, 1, 2, 1200);
    }
    ~OurSendPath() {
        rtc_media_destroy(media);
        std::free(media);
        rtc_srtp_destroy(srtp);
    }
    void Send(const Bytes& au, uint32_t ts) {
        RtcVideoFrame f{};
        f.data = au.data();
        f.size = au.size();
        f.rtp_timestamp = ts;
        f.key_frame = 1;
        rtc_media_send_video(media, &f, now_us);
        // Unconstrained: the clock the pacer sees moves on by its refill cap
        // between pumps, so the budget never holds a packet back.
        while (rtc_send_queue_count(&media->queue) > 0) {
            now_us += 50000;
            rtc_media_pump_video(media, srtp, 1, now_us);
        }
    }
    RtcMedia* media;
    RtcSrtp* srtp = nullptr;
    Sink sink;
    uint64_t now_us = 1000000;
};

}  // namespace

int Main() {
    Bytes au = benchrtp::KeyFrame();
    OurSendPath path;
    double best = 1e30;
    for (int round = 0; round < 7; round++) {
        auto start = Clock::now();
        for (int i = 0; i < 20; i++) {
            path.Send(au, static_cast<uint32_t>((round * 20 + i) * 3000));
        }
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 20;
        best = ms < best ? ms : best;
    }
    std::printf(
        "1 MB H.264 key frame through the send path with SRTP, %u cores: %.3f ms/frame "
        "(%.0f packets)\n",
        std::thread::hardware_concurrency(), best, static_cast<double>(path.sink.packets) / 140);
    return 0;
}

}  // namespace marlune

int main() {
    return marlune::Main();
}

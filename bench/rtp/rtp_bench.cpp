// A 1 MB H.264 key frame cut into RTP: our packetizer against libavformat's
// RTP muxer on the same access unit and payload size, in one run, with the
// ratio printed (above 1 means ours is faster).
extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/rtp/key_frame.h"
#include "rtc/rtp/rtc_rtp_packetizer.h"

namespace marlune {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// One call of BestMsPerFrame sends 7 * 40 = 280 frames, and Main calls it twice for each side.
constexpr int kRounds = 7;
constexpr int kFramesPerRound = 40;

struct Sink {
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

// The write callback of the muxer's AVIOContext, where each call counts as one packet. Returning
// size reports the whole buffer as consumed; a negative value would be taken as an error.
int CountPacket(void* opaque, uint8_t* /*buf*/, int size) {
    auto* sink = static_cast<Sink*>(opaque);
    sink->packets++;
    sink->bytes += static_cast<uint64_t>(size);
    return size;
}

// libavformat's RTP muxer writing into memory, 1,192-byte packets like ours.
class FfmpegRtp {
  public:
    // The stream's parameters and the output context must be in place before
    // avformat_write_header, which sets up the muxer from them. On failure the destructor frees
    // whatever was allocated so far.
    bool Open() {
        if (avformat_alloc_output_context2(&oc_, nullptr, "rtp", nullptr) < 0) {
            return false;
        }
        AVStream* st = avformat_new_stream(oc_, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = AV_CODEC_ID_H264;
        st->codecpar->width = 1920;
        st->codecpar->height = 1080;
        st->time_base = {1, 90000};
        // The buffer must come from av_malloc, since libavformat may replace it and the destructor
        // frees it with av_freep.
        auto* buffer = static_cast<uint8_t*>(av_malloc(2048));
        oc_->pb = avio_alloc_context(buffer, 2048, 1, &sink_, nullptr, CountPacket, nullptr);
        // 1192 bytes are the 12-byte RTP header and 1180 bytes of payload, the size given to our
        // packetizer; changing one side alone would make the comparison uneven.
        oc_->pb->max_packet_size = 1192;
        oc_->packet_size = 1192;
        return avformat_write_header(oc_, nullptr) >= 0;
    }
    // avformat_free_context does not free an AVIOContext supplied by the caller, so it goes first,
    // and its buffer before it. The buffer is read from pb because it may no longer be the one
    // Open allocated.
    ~FfmpegRtp() {
        if (oc_) {
            if (oc_->pb) {
                av_freep(&oc_->pb->buffer);
                avio_context_free(&oc_->pb);
            }
            avformat_free_context(oc_);
        }
    }
    // The packet only borrows the bytes of au: it has no buffer reference, so av_packet_free
    // leaves them alone.
    void Send(const Bytes& au, int64_t pts) {
        AVPacket* pkt = av_packet_alloc();
        pkt->data = const_cast<uint8_t*>(au.data());
        pkt->size = static_cast<int>(au.size());
        pkt->pts = pkt->dts = pts;
        pkt->flags = AV_PKT_FLAG_KEY;
        av_write_frame(oc_, pkt);
        av_packet_free(&pkt);
    }
    Sink sink_;

  private:
    AVFormatContext* oc_ = nullptr;
};

// Owns the queue, which starts as zeroed memory from calloc and so is released with free, not
// delete.
struct OurPacketizer {
    OurPacketizer() : queue(static_cast<RtcSendQueue*>(std::calloc(1, sizeof(RtcSendQueue)))) {
        rtc_rtp_stream_init(&stream, 0x11111111, 102, 1180);
    }
    ~OurPacketizer() { std::free(queue); }
    void Send(const Bytes& au, uint32_t ts) {
        RtpPacketizeContext ctx;
        rtc_packetize_context_init(&ctx, queue, 12, 0, 0, nullptr, nullptr);
        // The queue holds 1,024 packets; a 1 MB frame is ~890, so drain after each.
        rtc_rtp_packetize_h264(&stream, au.data(), au.size(), 0, ts, 1, nullptr, 0, nullptr, 0,
                               &ctx);
        // The slot's length is read before the pop gives the slot back. This drain is inside the
        // timed call, as CountPacket is for the muxer.
        while (RtcSendSlot* slot = rtc_send_queue_peek(queue)) {
            sink.packets++;
            sink.bytes += slot->length;
            rtc_send_queue_pop(queue);
        }
    }
    RtcSendQueue* queue;
    RtpStream stream;
    Sink sink;
};

// Returns the fastest round's mean time per frame, as other load on the machine can only slow a
// round down. A round of 80 ms counts as 2 ms per frame.
template <typename F>
double BestMsPerFrame(F&& send) {
    double best = 1e30;
    for (int r = 0; r < kRounds; r++) {
        auto start = Clock::now();
        for (int i = 0; i < kFramesPerRound; i++) {
            send(i);
        }
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                    kFramesPerRound;
        best = ms < best ? ms : best;
    }
    return best;
}

}  // namespace

int Main() {
    Bytes au = benchrtp::KeyFrame();
    FfmpegRtp peer;
    if (!peer.Open()) {
        std::fprintf(stderr, "libavformat's RTP muxer did not open\n");
        return 1;
    }
    OurPacketizer ours;
    double peer_ms = 0, ours_ms = 0;
    int64_t pts = 0;
    // Interleaved rounds so both sides see the same machine state.
    for (int pass = 0; pass < 2; pass++) {
        // Both lambdas advance the same pts, so timestamps keep rising across rounds and passes,
        // as the muxer expects. Each pass overwrites the times, so those printed come from the
        // second, while the packet counts cover both.
        peer_ms = BestMsPerFrame([&](int) { peer.Send(au, pts += 3000); });
        ours_ms = BestMsPerFrame([&](int) { ours.Send(au, static_cast<uint32_t>(pts += 3000)); });
    }
    // The sinks are not reset between passes, hence the division by 2 * 7 * 40 = 560 frames.
    double peer_packets = static_cast<double>(peer.sink_.packets) / (2 * kRounds * kFramesPerRound);
    double our_packets = static_cast<double>(ours.sink.packets) / (2 * kRounds * kFramesPerRound);
    std::printf("1 MB H.264 key frame, %u cores\n", std::thread::hardware_concurrency());
    std::printf("  libavformat RTP muxer : %8.3f ms/frame (%.0f packets)\n", peer_ms, peer_packets);
    // The muxer's time is the numerator: 3.0 ms against our 1.5 ms prints a ratio of 2.00.
    std::printf("  our packetizer        : %8.3f ms/frame (%.0f packets)  ratio %.2f\n", ours_ms,
                our_packets, peer_ms / ours_ms);
    return 0;
}

}  // namespace marlune

int main() {
    return marlune::Main();
}

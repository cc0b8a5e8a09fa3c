// Test streams for the RTP checks: a moving picture encoded with libx264 or
// libx265 through libavcodec, and libavcodec decoding to one hash per picture.
#ifndef TESTS_RTC_RTP_AV_TEST_STREAM_H
#define TESTS_RTC_RTP_AV_TEST_STREAM_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace marlune {

namespace avtest {

using Bytes = std::vector<uint8_t>;

// Both sizes are even, since the chroma planes are half as wide and half as high.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 24;

// The vectors run in parallel: key[i] tells whether access_units[i] is a key frame.
struct Stream {
    std::vector<Bytes> access_units;
    std::vector<bool> key;
};

// A moving gradient with the frame number drawn as a row of black and white
// blocks, so that every picture differs.
inline void Paint(AVFrame* f, int n) {
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            // Rows are linesize apart, which can be more than the width because of padding.
            f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>((x * 3 + y + n * 9) & 0xFF);
        }
    }
    // Bit 0 is the leftmost block, so frame 5 has blocks 0 and 2 white. The last block ends at 8 +
    // 7 * 40 + 32 = 320, well inside the picture.
    for (int bit = 0; bit < 8; bit++) {
        uint8_t v = (n >> bit) & 1 ? 235 : 16;
        for (int y = 8; y < 40; y++) {
            std::memset(f->data[0] + y * f->linesize[0] + 8 + bit * 40, v, 32);
        }
    }
    for (int y = 0; y < kHeight / 2; y++) {
        for (int x = 0; x < kWidth / 2; x++) {
            f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(128 + ((x + n) & 31));
            f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(128 - ((y + n) & 31));
        }
    }
}

// Returns an empty stream when the encoder is not built in or does not open.
inline Stream Encode(const char* name) {
    Stream out;
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        return out;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->time_base = {1, 30};
    ctx->framerate = {30, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = 8;
    // Without B-frames, packets come out in display order, so access unit i belongs to picture i.
    ctx->max_b_frames = 0;
    ctx->bit_rate = 8000000;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_log_set_level(AV_LOG_ERROR);
    // libx265 writes its own log, which the libavcodec level above does not silence.
    if (std::string(name) == "libx265") {
        av_opt_set(ctx->priv_data, "x265-params", "log-level=none", 0);
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    auto collect = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            // The bytes are copied out because the unref below releases the packet's buffer.
            out.access_units.emplace_back(pkt->data, pkt->data + pkt->size);
            out.key.push_back(pkt->flags & AV_PKT_FLAG_KEY);
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < kFrames; i++) {
        // The encoder may still refer to the last picture's buffer. This swaps in another one if
        // so, and Paint does not change a picture in use.
        av_frame_make_writable(frame);
        Paint(frame, i);
        frame->pts = i;
        avcodec_send_frame(ctx, frame);
        collect();
    }
    // A null frame ends the input, and the second collect fetches the packets the encoder still
    // held.
    avcodec_send_frame(ctx, nullptr);
    collect();
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

// The running hash is passed in and returned, so rows and planes can be chained into one value.
inline uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

inline std::vector<uint64_t> Decode(AVCodecID id, const std::vector<Bytes>& units) {
    std::vector<uint64_t> hashes;
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // One thread avoids the extra output delay of frame threading.
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return hashes;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            uint64_t h = 1469598103934665603ull;
            for (int plane = 0; plane < 3; plane++) {
                int w = plane ? frame->width / 2 : frame->width;
                int rows = plane ? frame->height / 2 : frame->height;
                for (int y = 0; y < rows; y++) {
                    // Hashes the visible width alone, as the padding up to linesize has no defined
                    // content and would make equal pictures differ. The halved chroma sizes assume
                    // 8-bit 4:2:0 pictures.
                    h = Fnv(h, frame->data[plane] + y * frame->linesize[plane], w);
                }
            }
            hashes.push_back(h);
            av_frame_unref(frame);
        }
    };
    for (const Bytes& u : units) {
        // The decoder may read past the end of its input. av_new_packet adds the zeroed padding
        // this needs, which the vector does not have.
        av_new_packet(pkt, static_cast<int>(u.size()));
        std::memcpy(pkt->data, u.data(), u.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        drain();
    }
    // A null packet ends the input, so that the last drain gets the pictures still held back.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return hashes;
}

}  // namespace avtest

}  // namespace marlune

#endif

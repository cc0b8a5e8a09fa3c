// The whole video send path (packetizer, pacer, transport-wide numbers, SRTP)
// received by the ffmpeg command line from an SDP with the SRTP key in an
// a=crypto line, as an independent SRTP receiver and depacketizer; what it
// writes out decodes to the same pictures as the encoder's own stream.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtc/crypto/rtc_crypto.h"
#include "rtc/media/rtc_media.h"
#include "tests/rtc/rtp/av_test_stream.h"
#include "tests/rtc/rtp/udp_test_ports.h"

// Encoded H.264 frames and Opus packets pass through an RtcMedia whose send callback is a plain
// UDP socket, and a spawned ffmpeg process on loopback writes what it receives to a file. One
// receiver object owns the process, the socket, the SRTP keys and a temporary directory. Start
// must succeed before anything is sent, because it fills in the destination address; Finish comes
// last, because it ends ffmpeg and then reads the file. The tests advance media time by hand while
// ffmpeg runs in real time, so they wait for its socket to drain between pumps.
extern char** environ;

namespace marlune {

namespace {

// Queued bytes (kernel accounting, about 2 KiB a packet) a sender lets the
// reader fall behind before it waits.
constexpr long kReaderBacklog = 64 * 1024;

using avtest::Bytes;

// Takes three bytes at a time into a 24-bit value and emits four 6-bit digits, with '=' for digits
// that have no input byte behind them. The single byte 0x4D gives "TQ==". The 30 bytes of SRTP key
// material divide evenly, so the SDP line gets 40 characters and no padding.
std::string Base64(const uint8_t* p, size_t n) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = static_cast<uint32_t>(p[i]) << 16;
        if (i + 1 < n)
            v |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (i + 2 < n)
            v |= p[i + 2];
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < n ? table[(v >> 6) & 63] : '=';
        out += i + 2 < n ? table[v & 63] : '=';
    }
    return out;
}

// Splits an Annex-B byte stream into access units with libavcodec's parser
// and decodes them.
std::vector<uint64_t> DecodeByteStream(AVCodecID id, const Bytes& data) {
    AVCodecParserContext* parser = av_parser_init(id);
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    std::vector<Bytes> units;
    size_t at = 0;
    while (true) {
        uint8_t* out = nullptr;
        int out_size = 0;
        int left = static_cast<int>(data.size() - at);
        // The parser holds a unit back until it sees the start of the next one. Once the input is
        // used up, this call passes null and size 0, which flushes the last unit.
        int used = av_parser_parse2(parser, ctx, &out, &out_size, left ? data.data() + at : nullptr,
                                    left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        at += static_cast<size_t>(used);
        if (out_size > 0) {
            // The bytes are copied because the parser may reuse its output buffer on the next
            // call.
            units.emplace_back(out, out + out_size);
        }
        // Tested after the call and not before it, so that the flushing call with no input has run
        // and its unit is kept.
        if (left == 0) {
            break;
        }
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return avtest::Decode(id, units);
}

struct UdpSink {
    int fd = -1;
    sockaddr_in to{};
    // Matches the send callback of RtcMediaIo, with the sink itself as the user pointer. A failed
    // sendto becomes RTC_MEDIA_SEND_ERROR whatever errno says. The socket is a blocking one, so
    // the would-block results of the media code don't come up here.
    static long Send(void* user, const uint8_t* data, size_t length) {
        auto* self = static_cast<UdpSink*>(user);
        ssize_t n = sendto(self->fd, data, length, 0, reinterpret_cast<sockaddr*>(&self->to),
                           sizeof self->to);
        return n < 0 ? RTC_MEDIA_SEND_ERROR : static_cast<long>(n);
    }
};

// The ffmpeg command line reading one SRTP stream from an SDP and writing
// what it got to a file; a test sends, then Finish ends the stream with an
// SRTCP BYE and returns the file.
class FfmpegSrtpReceiver {
  public:
    FfmpegSrtpReceiver() {
        keys_.profile = RTC_SRTP_PROFILE_AES128_CM_SHA1_80;
        // 30 bytes are the 16-byte AES key followed by the 14-byte salt of this profile. The local
        // half protects what the test sends and is the one written into the SDP; ffmpeg never
        // learns the remote half.
        rtc_random_bytes(nullptr, keys_.local_key_material, 30);
        rtc_random_bytes(nullptr, keys_.remote_key_material, 30);
        keys_.local_length = keys_.remote_length = 30;
        srtp_ = rtc_srtp_create(&keys_);
        sink_.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    ~FfmpegSrtpReceiver() {
        // A child is still running if Start gave up waiting or Finish timed out. It is killed and
        // then reaped, so that no zombie stays behind.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(sink_.fd);
        rtc_srtp_destroy(srtp_);
        // Empty when no directory was made. The two files go first, since rmdir removes just an
        // empty directory.
        if (!dir_.empty()) {
            std::remove((dir_ + "/in.sdp").c_str());
            std::remove(out_path_.c_str());
            rmdir(dir_.c_str());
        }
    }
    RtcSrtp* srtp() { return srtp_; }
    // The result points at sink_, so this receiver has to outlive the media object that sends
    // through it; the tests declare it first. The callbacks not set here stay null.
    RtcMediaIo Io() {
        RtcMediaIo io{};
        io.send = &UdpSink::Send;
        io.user = &sink_;
        return io;
    }
    // media: the m= line and its attributes; format: ffmpeg's output options.
    bool Start(const std::string& media, std::vector<std::string> output) {
        char dir[] = "/tmp/media_ffmpeg_XXXXXX";
        if (!mkdtemp(dir)) {
            return false;
        }
        dir_ = dir;
        out_path_ = dir_ + "/out";
        port_ = udptest::FreePortPair();
        std::string sdp_path = dir_ + "/in.sdp";
        {
            std::string m = media;
            // The text must contain PORT, or replace throws on the npos it is given. It must also
            // end with a line break, since the a=crypto line is appended straight to it.
            m.replace(m.find("PORT"), 4, std::to_string(port_));
            // The enclosing block closes the stream, so the whole SDP is on disk before ffmpeg is
            // started.
            std::ofstream sdp(sdp_path);
            sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                << m << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"
                << Base64(keys_.local_key_material, 30) << "\r\n";
        }
        // Options ahead of -i apply to the input. ffmpeg opens the SDP as a file and RTP over UDP
        // from within it, so all three protocols must be on the whitelist. The 4 MiB socket buffer
        // leaves room for bursts.
        std::vector<std::string> args = {"ffmpeg",       "-nostdin",     "-hide_banner",
                                         "-loglevel",    "error",        "-protocol_whitelist",
                                         "file,udp,rtp", "-buffer_size", "4194304",
                                         "-i",           sdp_path};
        args.insert(args.end(), output.begin(), output.end());
        args.insert(args.end(), {"-y", out_path_});
        std::vector<char*> argv;
        for (std::string& a : args) {
            // These pointers refer to the strings in args, which must not change until the process
            // has been spawned.
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (port_ == 0 || posix_spawnp(&pid_, "ffmpeg", nullptr, nullptr, argv.data(), environ)) {
            return false;
        }
        // A datagram sent before ffmpeg has bound its port would be lost without an error, so the
        // address is filled in after the port shows as bound.
        for (int i = 0; i < 200; i++) {  // at most 10 s
            if (udptest::PortBound(port_)) {
                sink_.to.sin_family = AF_INET;
                sink_.to.sin_port = htons(port_);
                sink_.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Before a burst: lets ffmpeg read what is queued, so no packet is lost
    // to a full socket buffer.
    void WaitForReader() { EXPECT_TRUE(udptest::WaitForReader(port_, kReaderBacklog)); }
    Bytes Finish() {
        // The BYE goes to the RTCP port once ffmpeg has read its RTP socket
        // empty, so that the last frame isn't cut off.
        EXPECT_TRUE(udptest::WaitForReader(port_, 0));
        // An RTCP BYE (type 203) naming two sources, 0x5EED0001 and 0x5EED0003, the video and
        // audio SSRCs given in MakeMedia; change them together. The length field 2 means three
        // 32-bit words, 12 bytes. The rest of the array is room for the index and tag that SRTCP
        // appends.
        uint8_t bye[64] = {0x82, 203, 0, 2, 0x5E, 0xED, 0, 1, 0x5E, 0xED, 0, 3};
        size_t bye_length = 12;
        EXPECT_EQ(rtc_srtp_protect_rtcp(srtp_, bye, &bye_length), 0);
        sockaddr_in rtcp = sink_.to;
        // RTCP uses the port after the RTP one, which is why Start asks for a pair of free ports.
        rtcp.sin_port = htons(static_cast<uint16_t>(port_ + 1));
        sendto(sink_.fd, bye, bye_length, 0, reinterpret_cast<sockaddr*>(&rtcp), sizeof rtcp);
        bool exited = false;
        for (int i = 0; i < 300 && !exited; i++) {  // at most 30 s
            // Doesn't block; it returns the pid once the child has ended and has then also reaped
            // it. The file is read after this, when ffmpeg has finished writing.
            exited = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!exited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        EXPECT_TRUE(exited) << "ffmpeg did not end its input";
        if (exited) {
            // The pid is no longer ours once reaped, and zero keeps the destructor from killing
            // it.
            pid_ = 0;
        }
        std::ifstream in(out_path_, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

  private:
    SrtpKeys keys_{};
    RtcSrtp* srtp_ = nullptr;
    UdpSink sink_;
    std::string dir_, out_path_;
    uint16_t port_ = 0;
    pid_t pid_ = 0;
};

struct MediaDeleter {
    void operator()(RtcMedia* m) const {
        // The memory comes from calloc, so it is released with free, after rtc_media_destroy has
        // used it.
        rtc_media_destroy(m);
        std::free(m);
    }
};

std::unique_ptr<RtcMedia, MediaDeleter> MakeMedia(const RtcMediaIo& io) {
    auto* media = static_cast<RtcMedia*>(std::calloc(1, sizeof(RtcMedia)));
    // Payload types 102 for video and 103 for RTX are set on the next line; 102 has to agree with
    // the SDP of the video test.
    rtc_media_init(media, &io, 0, 0, 0x5EED0001, 0x5EED0002, 0x5EED0003);
    rtc_media_setup_video(media, 102, 103, 5, 3, 1200);
    return std::unique_ptr<RtcMedia, MediaDeleter>(media);
}

TEST(MediaThroughFfmpeg, SrtpVideoDecodesFrameExact) {
    avtest::Stream stream = avtest::Encode("libx264");
    ASSERT_EQ(stream.access_units.size(), static_cast<size_t>(avtest::kFrames));
    std::vector<uint64_t> expected = avtest::Decode(AV_CODEC_ID_H264, stream.access_units);

    FfmpegSrtpReceiver ffmpeg;
    ASSERT_NE(ffmpeg.srtp(), nullptr);
    ASSERT_TRUE(
        ffmpeg.Start("m=video PORT RTP/SAVP 102\r\na=rtpmap:102 H264/90000\r\n"
                     "a=fmtp:102 packetization-mode=1\r\n",
                     {"-c", "copy", "-f", "h264"}));
    auto media = MakeMedia(ffmpeg.Io());
    uint64_t now_us = 1000000;
    for (size_t i = 0; i < stream.access_units.size(); i++) {
        const Bytes& au = stream.access_units[i];
        RtcVideoFrame f{};
        f.data = au.data();
        f.size = au.size();
        // 3,000 ticks of the 90 kHz clock are one frame at 30 per second, so frame 10 is stamped
        // 30,000.
        f.rtp_timestamp = static_cast<uint32_t>(i * 3000);
        f.key_frame = stream.key[i];
        ASSERT_GT(rtc_media_send_video(media.get(), &f, now_us), 0);
        // Pumps until the frame has left, moving the clock 5 ms a turn so that the pacer's budget
        // refills. The guard ends the loop after 5 s of media time if the queue never empties.
        for (int guard = 0; guard < 1000 && rtc_send_queue_count(&media->queue) > 0; guard++) {
            ffmpeg.WaitForReader();
            now_us += 5000;
            ASSERT_NE(rtc_media_pump_video(media.get(), ffmpeg.srtp(), 1, now_us),
                      RTC_PUMP_WOULD_BLOCK);
        }
    }
    RtcMediaCounters c;
    rtc_media_counters(media.get(), &c);
    EXPECT_EQ(c.dropped, 0u);
    Bytes received = ffmpeg.Finish();
    // The lists hold one value per decoded picture, so a missing, extra or reordered picture fails
    // as well as a damaged one.
    EXPECT_EQ(DecodeByteStream(AV_CODEC_ID_H264, received), expected)
        << received.size() << " bytes written by ffmpeg, " << c.video_packets << " packets sent";
}

TEST(MediaThroughFfmpeg, SrtpOpusAudioArrivesWithSound) {
    // One second of a 440 Hz tone, 20 ms Opus packets from libopus.
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    ASSERT_EQ(err, OPUS_OK);
    std::vector<Bytes> packets;
    for (int frame = 0; frame < 50; frame++) {
        int16_t pcm[960 * 2];
        for (int i = 0; i < 960; i++) {
            // Time counts on across packets, frame 1 starting at 0.02 s, so the sine has no jump
            // at packet borders.
            double t = (frame * 960 + i) / 48000.0;
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
        }
        uint8_t out[RTC_AUDIO_MAX_PACKET];
        int n = opus_encode(enc, pcm, 960, out, sizeof out);
        ASSERT_GT(n, 0);
        packets.emplace_back(out, out + n);
    }
    opus_encoder_destroy(enc);

    FfmpegSrtpReceiver ffmpeg;
    // The output is raw 16-bit mono at 48 kHz, two bytes a sample, which the arithmetic after
    // Finish relies on.
    ASSERT_TRUE(ffmpeg.Start("m=audio PORT RTP/SAVP 111\r\na=rtpmap:111 opus/48000/2\r\n",
                             {"-f", "s16le", "-ac", "1", "-ar", "48000"}));
    auto media = MakeMedia(ffmpeg.Io());
    // Has to come before the first pump, which would otherwise discard the waiting audio.
    rtc_media_set_audio(media.get(), 111);
    for (size_t i = 0; i < packets.size(); i++) {
        ASSERT_EQ(rtc_media_send_audio(media.get(), packets[i].data(), packets[i].size(),
                                       static_cast<uint32_t>(i * 960)),
                  0);
        rtc_media_pump_audio(media.get(), ffmpeg.srtp(), 1, 1000000 + i * 20000);
        ffmpeg.WaitForReader();
    }
    RtcMediaCounters c;
    rtc_media_counters(media.get(), &c);
    EXPECT_EQ(c.audio_packets, packets.size());
    Bytes pcm = ffmpeg.Finish();
    size_t samples = pcm.size() / 2;
    // At least 43,200 of the 48,000 samples sent.
    EXPECT_GE(samples, 48000u * 9 / 10) << "decoded samples";
    double energy = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        // Joins two little-endian bytes; the cast restores the sign, so 0x00 0x80 becomes -32,768.
        double v = static_cast<int16_t>(pcm[i] | pcm[i + 1] << 8);
        energy += v * v;
    }
    // A sine of amplitude 8,000 has an RMS of about 5,657, while silence would give 0. With no
    // samples the value is 0, which fails without dividing by zero.
    EXPECT_GT(samples ? std::sqrt(energy / samples) : 0, 1000.0);  // a tone of amplitude 8000
}

}  // namespace

}  // namespace marlune

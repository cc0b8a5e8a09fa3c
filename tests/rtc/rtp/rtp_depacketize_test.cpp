// Our H.264 and H.265 RTP packets are depacketized by ffmpeg's own RTP
// demuxer (reading an SDP, over loopback UDP) and both the original and the
// depacketized access units are decoded with libavcodec: the pictures must be
// identical, frame for frame.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtc/rtp/rtc_rtp_packetizer.h"
#include "rtc/rtp/rtc_rtp_stream.h"
#include "rtc/rtp/rtc_send_queue.h"
#include "tests/rtc/rtp/av_test_stream.h"
#include "tests/rtc/rtp/udp_test_ports.h"

namespace marlune {

namespace {

using avtest::Bytes;
using avtest::Decode;
using avtest::Encode;
using avtest::kFrames;
using avtest::Stream;

// ffmpeg's RTP demuxer, set up from an SDP; it owns the two UDP ports.
class FfmpegReceiver {
  public:
    // The reader thread uses fmt_, so it is joined before the context is closed. After Finish the
    // thread is no longer joinable and the join is skipped.
    ~FfmpegReceiver() {
        if (reader_.joinable()) {
            reader_.join();
        }
        avformat_close_input(&fmt_);
        if (!sdp_path_.empty()) {
            std::remove(sdp_path_.c_str());
        }
    }
    bool Open(const char* encoding, uint16_t port, uint8_t pt) {
        // mkstemps replaces the six X's in place, so the path must be a writable array; 4 is the
        // length of the ".sdp" suffix that it leaves alone.
        char path[] = "/tmp/rtp_depacketize_XXXXXX.sdp";
        int fd = mkstemps(path, 4);
        if (fd < 0) {
            return false;
        }
        sdp_path_ = path;
        std::string sdp =
            "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=video " +
            std::to_string(port) + " RTP/AVP " + std::to_string(pt) +
            "\r\na=rtpmap:" + std::to_string(pt) + " " + encoding + "/90000\r\n";
        // Mode 1 is what allows H.264 units to arrive as STAP-A and FU-A packets; H.265 needs no
        // such line here.
        if (std::string(encoding) == "H264") {
            sdp += "a=fmtp:" + std::to_string(pt) + " packetization-mode=1\r\n";
        }
        bool ok = write(fd, sdp.data(), sdp.size()) == static_cast<ssize_t>(sdp.size());
        close(fd);
        AVDictionary* opts = nullptr;
        // Opening the SDP file makes ffmpeg open rtp and udp underneath it, and the nested
        // protocols are refused unless they are listed.
        av_dict_set(&opts, "protocol_whitelist", "file,udp,rtp", 0);
        av_dict_set(&opts, "buffer_size", "4194304", 0);
        // On failure avformat_open_input frees the context and leaves fmt_ null, so Open can be
        // called again with another port.
        int r = avformat_open_input(&fmt_, path, av_find_input_format("sdp"), &opts);
        av_dict_free(&opts);
        return ok && r == 0;
    }
    void Start() {
        // Only this thread touches units_ until Finish has joined it, which is why the vector
        // needs no lock.
        reader_ = std::thread([this] {
            AVPacket* pkt = av_packet_alloc();
            while (av_read_frame(fmt_, pkt) >= 0) {
                // The bytes belong to the packet and are gone after the unref, so they are copied
                // first.
                units_.emplace_back(pkt->data, pkt->data + pkt->size);
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
        });
    }
    std::vector<Bytes> Finish() {
        // Returns only after av_read_frame has failed, so whatever ends the stream must have been
        // sent before this call.
        reader_.join();
        return units_;
    }

  private:
    AVFormatContext* fmt_ = nullptr;
    std::string sdp_path_;
    std::thread reader_;
    std::vector<Bytes> units_;
};

// Splits an access unit into its parameter sets and the rest (Annex-B).
struct Split {
    Bytes vps, sps, pps, rest;
};

// Walks the units and files each by its type: parameter sets are kept without a start code, as the
// packetizer takes them, and the others are joined again in their order. If a type occurs twice,
// the last one wins.
Split SplitParameterSets(const Bytes& au, bool hevc) {
    Split s;
    size_t offset = 0;
    const uint8_t* nal;
    size_t n;
    while (rtc_nal_next(au.data(), au.size(), 0, &offset, &nal, &n)) {
        // H.264 keeps the type in the low five bits (0x67 gives 7, an SPS); H.265 keeps it in the
        // six bits above the lowest (0x42 >> 1 gives 33, also an SPS).
        int type = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        Bytes unit(nal, nal + n);
        if (hevc ? type == 32 : false) {
            s.vps = unit;
        } else if (hevc ? type == 33 : type == 7) {
            s.sps = unit;
        } else if (hevc ? type == 34 : type == 8) {
            s.pps = unit;
        } else {
            // The start code was stripped by rtc_nal_next and is put back, because the rest is
            // packetized as Annex-B again.
            s.rest.insert(s.rest.end(), {0, 0, 0, 1});
            s.rest.insert(s.rest.end(), unit.begin(), unit.end());
        }
    }
    return s;
}

struct Case {
    const char* encoder;
    const char* encoding;
    AVCodecID id;
    bool hevc;
    bool out_of_band;  // parameter sets passed beside the key frame
};

class Depacketize : public ::testing::TestWithParam<Case> {};

// The order matters: the receiver must be bound and reading before the first datagram, the BYE
// goes last, and only then may Finish wait for the reader.
TEST_P(Depacketize, DecodesFrameExactThroughAnIndependentDepacketizer) {
    const Case& c = GetParam();
    Stream stream = Encode(c.encoder);
    ASSERT_EQ(stream.access_units.size(), static_cast<size_t>(kFrames)) << c.encoder;
    std::vector<uint64_t> expected = Decode(c.id, stream.access_units);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));

    FfmpegReceiver receiver;
    uint16_t port = 0;
    bool opened = false;
    // FreePortPair has closed its probe sockets again by the time it returns, so another process
    // can take the port before ffmpeg binds it. Each further attempt uses a new pair.
    for (int attempt = 0; attempt < 5 && !opened; attempt++) {
        port = udptest::FreePortPair();
        ASSERT_NE(port, 0);
        opened = receiver.Open(c.encoding, port, 102);
    }
    ASSERT_TRUE(opened);
    receiver.Start();

    int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    auto queue = std::make_unique<RtcSendQueue>();
    // All zero bytes is the empty queue from which packetizing starts.
    std::memset(queue.get(), 0, sizeof(RtcSendQueue));
    RtpStream rtp;
    // The payload type has to equal the one in the SDP, and the SSRC is the one the BYE names at
    // the end.
    rtc_rtp_stream_init(&rtp, 0x5EED1234, 102, 1180);
    rtc_rtp_stream_set_ext_id(&rtp, RTC_RTP_EXT_PLAYOUT_DELAY, 5);
    rtc_rtp_stream_set_ext_id(&rtp, RTC_RTP_EXT_TRANSPORT_CC, 3);
    size_t packets = 0, fragmented = 0;
    for (size_t i = 0; i < stream.access_units.size(); i++) {
        const Bytes& au = stream.access_units[i];
        bool key = stream.key[i];
        RtpPacketizeContext ctx;
        // The header length and the transport number's offset are taken from the stream here, so
        // the extension ids must be set before. No wake callback is given, since the loop below
        // empties the queue itself.
        rtc_packetize_context_init(&ctx, queue.get(),
                                   static_cast<uint8_t>(rtc_rtp_header_length(&rtp)),
                                   rtc_rtp_twcc_offset(&rtp), 0, nullptr, nullptr);
        // 3000 ticks of the 90 kHz clock are 1/30 s, so access unit 2 gets timestamp 6000.
        uint32_t ts = static_cast<uint32_t>(i * 3000);
        int n;
        // The parameter sets are taken out of the key frame and passed separately, so that the
        // packetizer has to send them itself. Without them the receiver could not decode anything,
        // so a lost set shows up in the pictures.
        if (c.out_of_band && key) {
            Split s = SplitParameterSets(au, c.hevc);
            ASSERT_FALSE(s.sps.empty());
            n = c.hevc ? rtc_rtp_packetize_h265(&rtp, s.rest.data(), s.rest.size(), 0, ts, 1,
                                                s.vps.data(), s.vps.size(), s.sps.data(),
                                                s.sps.size(), s.pps.data(), s.pps.size(), &ctx)
                       : rtc_rtp_packetize_h264(&rtp, s.rest.data(), s.rest.size(), 0, ts, 1,
                                                s.sps.data(), s.sps.size(), s.pps.data(),
                                                s.pps.size(), &ctx);
        } else {
            n = c.hevc ? rtc_rtp_packetize_h265(&rtp, au.data(), au.size(), 0, ts, key, nullptr, 0,
                                                nullptr, 0, nullptr, 0, &ctx)
                       : rtc_rtp_packetize_h264(&rtp, au.data(), au.size(), 0, ts, key, nullptr, 0,
                                                nullptr, 0, &ctx);
        }
        ASSERT_GT(n, 0) << "access unit " << i;
        // The queue is emptied after every access unit, so it never has to hold more than one. The
        // slot is read by sendto and therefore popped only afterwards.
        while (RtcSendSlot* slot = rtc_send_queue_peek(queue.get())) {
            // The reader is let catch up so that the socket buffer never
            // overflows on a loaded machine.
            ASSERT_TRUE(udptest::WaitForReader(port, 64 * 1024));
            // The first byte after the RTP header tells the packet kind: 0x7C & 0x1F is 28, an
            // FU-A, and (0x62 >> 1) & 0x3F is 49, an H.265 fragment.
            uint8_t type = slot->data[slot->header_length];
            fragmented += c.hevc ? ((type >> 1) & 0x3F) == 49 : (type & 0x1F) == 28;
            ASSERT_EQ(sendto(tx, slot->data, slot->length, 0, reinterpret_cast<sockaddr*>(&to),
                             sizeof to),
                      slot->length);
            rtc_send_queue_pop(queue.get());
            packets++;
        }
    }
    // Without a single fragment the test would pass while leaving reassembly untried.
    EXPECT_GT(fragmented, 0u);
    // An RTCP BYE on the next port ends ffmpeg's stream once the RTP socket is read empty.
    // (ffmpeg reads nothing shorter than 12 bytes, so the BYE names two sources.)
    // The BYE goes out only after the reader has had time to drain the RTP
    // socket: read before the last packets, it would cut the final frame off.
    EXPECT_TRUE(udptest::WaitForReader(port, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // 0x82 is version 2 with a source count of 2, 203 is BYE, and the length 2 means three 32-bit
    // words, 12 bytes in all.
    const uint8_t bye[] = {0x82, 203, 0, 2, 0x5E, 0xED, 0x12, 0x34, 0x5E, 0xED, 0x12, 0x34};
    to.sin_port = htons(static_cast<uint16_t>(port + 1));
    sendto(tx, bye, sizeof bye, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(tx);

    std::vector<Bytes> received = receiver.Finish();
    std::vector<uint64_t> got = Decode(c.id, received);
    // Pictures are compared rather than bytes, as the depacketizer may lay out the units
    // differently. The counts printed on failure help to tell lost packets from damaged ones.
    EXPECT_EQ(got, expected) << packets << " packets, " << received.size() << " units";
}

INSTANTIATE_TEST_SUITE_P(Codecs, Depacketize,
                         ::testing::Values(Case{"libx264", "H264", AV_CODEC_ID_H264, false, false},
                                           Case{"libx264", "H264", AV_CODEC_ID_H264, false, true},
                                           Case{"libx265", "H265", AV_CODEC_ID_HEVC, true, false},
                                           Case{"libx265", "H265", AV_CODEC_ID_HEVC, true, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // gtest needs a unique alphanumeric name per case, such as
                             // H265OutOfBand.
                             return std::string(info.param.hevc ? "H265" : "H264") +
                                    (info.param.out_of_band ? "OutOfBand" : "InBand");
                         });

}  // namespace

}  // namespace marlune

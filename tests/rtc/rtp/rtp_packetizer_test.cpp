// Packetizer, header, send queue and RTX checks on hand-built access units.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "rtc/rtp/rtc_rtp_packetizer.h"
#include "rtc/rtp/rtc_rtp_stream.h"
#include "rtc/rtp/rtc_send_queue.h"

namespace marlune {

namespace {

using Bytes = std::vector<uint8_t>;

// A copy of one queued packet, with the fields of its RTP header decoded from network byte order.
// The header size comes from the slot and includes the extension block.
struct Packet {
    Bytes bytes;
    size_t header = 0;
    bool marker() const { return bytes[1] & 0x80; }
    uint16_t seq() const { return static_cast<uint16_t>(bytes[2] << 8 | bytes[3]); }
    uint32_t ts() const {
        // The top byte is widened first because a byte of 0x80 or more, promoted to int, would
        // overflow when shifted by 24.
        return static_cast<uint32_t>(bytes[4]) << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7];
    }
    Bytes payload() const { return Bytes(bytes.begin() + header, bytes.end()); }
};

// Each test starts with an empty queue and a stream whose first sequence number is 1. Sequence
// numbers and counters then run on through all calls within that test.
class Packetizer : public ::testing::Test {
  protected:
    void SetUp() override {
        queue = std::make_unique<RtcSendQueue>();
        std::memset(queue.get(), 0, sizeof(RtcSendQueue));
        rtc_rtp_stream_init(&stream, 0x11223344, 102, 1180);
    }
    // Must run before every packetize call and after any change of extension ids, since the
    // context takes its header length and number offset from the stream at this moment.
    void Begin() {
        rtc_packetize_context_init(&ctx, queue.get(),
                                   static_cast<uint8_t>(rtc_rtp_header_length(&stream)),
                                   rtc_rtp_twcc_offset(&stream), 1000000, &Packetizer::Wake, this);
    }
    static void Wake(void* user) { static_cast<Packetizer*>(user)->wakes++; }
    // Empties the queue in sending order. The bytes are copied before the pop, after which the
    // slot may be filled again.
    std::vector<Packet> Drain() {
        std::vector<Packet> out;
        while (RtcSendSlot* slot = rtc_send_queue_peek(queue.get())) {
            Packet p;
            p.bytes.assign(slot->data, slot->data + slot->length);
            p.header = slot->header_length;
            out.push_back(p);
            rtc_send_queue_pop(queue.get());
        }
        return out;
    }
    // Starts a fresh context and returns the packetizer's result: the number of packets, 0 or -1.
    // An empty parameter set is passed as a null pointer.
    int H264(const Bytes& au, bool key = false, const Bytes& sps = {}, const Bytes& pps = {},
             int prefixed = 0) {
        Begin();
        return rtc_rtp_packetize_h264(&stream, au.data(), au.size(), prefixed, 9000, key,
                                      sps.empty() ? nullptr : sps.data(), sps.size(),
                                      pps.empty() ? nullptr : pps.data(), pps.size(), &ctx);
    }

    std::unique_ptr<RtcSendQueue> queue;
    RtpStream stream{};
    RtpPacketizeContext ctx{};
    int wakes = 0;
};

// The size counts the header byte and must be at least 1. The default fill is not zero, so the
// body cannot contain a start code.
Bytes Nal(uint8_t header, size_t size, uint8_t fill = 0x5A) {
    Bytes n(size, fill);
    n[0] = header;
    return n;
}

Bytes AnnexB(std::initializer_list<Bytes> nals, bool four = true) {
    Bytes out;
    for (const Bytes& n : nals) {
        if (four) {
            out.push_back(0);
        }
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// The block costs 4 bytes plus its elements, padded to a multiple of 4. Playout delay takes 4
// bytes and the transport number 3, so both give 12 + 4 + 8 = 24; the number itself sits after its
// id byte, at 12 + 4 + 4 + 1 = 21. The room shrinks by the same 12 bytes, from 1180 to 1168.
TEST(RtpHeader, LengthsOffsetsAndRoom) {
    struct Case {
        int playout, twcc;
        size_t header;
        uint8_t twcc_offset;
        size_t room;
    };
    const Case cases[] = {
        {0, 0, 12, 0, 1180},  {5, 0, 20, 0, 1172},  {0, 3, 20, 17, 1172},
        {5, 3, 24, 21, 1168}, {15, 0, 12, 0, 1180},  // out-of-range id stores 0
    };
    for (const Case& c : cases) {
        RtpStream s;
        rtc_rtp_stream_init(&s, 1, 96, 0);  // 0 -> default room
        rtc_rtp_stream_set_ext_id(&s, RTC_RTP_EXT_PLAYOUT_DELAY, c.playout);
        rtc_rtp_stream_set_ext_id(&s, RTC_RTP_EXT_TRANSPORT_CC, c.twcc);
        EXPECT_EQ(rtc_rtp_header_length(&s), c.header) << c.playout << "/" << c.twcc;
        EXPECT_EQ(rtc_rtp_twcc_offset(&s), c.twcc_offset);
        EXPECT_EQ(rtc_rtp_max_payload(&s), c.room);
        EXPECT_EQ(s.sequence, 1);
    }
}

TEST(RtpHeader, ExtensionBlockBytes) {
    RtpStream s;
    rtc_rtp_stream_init(&s, 0xAABBCCDD, 96, 1180);
    uint8_t out[24];
    EXPECT_EQ(rtc_rtp_write_header(&s, out, 1, 7, 0x01020304), 12u);
    // 0xE0 is the marker bit 0x80 together with payload type 96.
    const uint8_t plain[] = {0x80, 0xE0, 0, 7, 1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(0, std::memcmp(out, plain, 12));

    rtc_rtp_stream_set_ext_id(&s, RTC_RTP_EXT_PLAYOUT_DELAY, 5);
    rtc_rtp_stream_set_ext_id(&s, RTC_RTP_EXT_TRANSPORT_CC, 3);
    // Filling with 0xFF makes any byte that the writer leaves untouched, such as the padding, fail
    // the comparison.
    std::memset(out, 0xFF, sizeof out);
    EXPECT_EQ(rtc_rtp_write_header(&s, out, 0, 7, 0x01020304), 24u);
    // Version 2 (0x80) with the extension bit (0x10) set.
    EXPECT_EQ(out[0], 0x90);
    // 0xBEDE marks one-byte element headers and is followed by the length in words, 2. 0x52 is id
    // 5 with a length field of 2, meaning 3 bytes; 0x31 is id 3 with 2 bytes; the last zero is
    // padding.
    const uint8_t ext[] = {0xBE, 0xDE, 0x00, 0x02, 0x52, 0, 0, 0, 0x31, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(out + 12, ext, 12));

    // Id 0 switches an extension off, so the block shrinks to one word and the header from 24 to
    // 20 bytes.
    rtc_rtp_stream_set_ext_id(&s, RTC_RTP_EXT_PLAYOUT_DELAY, 0);
    EXPECT_EQ(rtc_rtp_write_header(&s, out, 0, 7, 0), 20u);
    const uint8_t only_twcc[] = {0xBE, 0xDE, 0x00, 0x01, 0x31, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(out + 12, only_twcc, 8));
}

TEST(NalIterator, AnnexBAndLengthPrefixed) {
    struct Case {
        Bytes data;
        int prefixed;
        std::vector<size_t> sizes;
    };
    // The zero in front of a 0 0 1 belongs to a four-byte start code and not to the unit before
    // it: in the second case 0x65 is followed by 0 0 0 1 and still has size 1.
    const Case cases[] = {
        {{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 9}, 0, {3, 2}},
        {{0, 0, 1, 0x65, 0, 0, 0, 1, 0, 0, 1, 0x41}, 0, {1, 1}},  // empty unit skipped
        {{9, 9, 0, 0, 1, 0x41, 7}, 0, {2}},                       // junk before a start code
        {{1, 2, 3}, 0, {}},
        {{0, 0, 0, 2, 0x65, 1, 0, 0, 0, 1, 0x41}, 1, {2, 1}},
        {{0, 0, 0, 0, 0x65}, 1, {}},            // zero length stops
        {{0, 0, 0, 9, 0x65, 1}, 1, {}},         // runs past the end
        {{0, 0, 0, 1, 0x41, 0, 0, 0}, 1, {1}},  // short tail
    };
    for (const Case& c : cases) {
        std::vector<size_t> got;
        size_t offset = 0;
        const uint8_t* nal;
        size_t n;
        // The offset carries the position from one call to the next and has to start at 0.
        while (rtc_nal_next(c.data.data(), c.data.size(), c.prefixed, &offset, &nal, &n)) {
            got.push_back(n);
        }
        EXPECT_EQ(got, c.sizes);
    }
}

TEST_F(Packetizer, LargeUnitIsCutIntoFuA) {
    rtc_rtp_stream_set_ext_id(&stream, RTC_RTP_EXT_PLAYOUT_DELAY, 1);  // 8-byte block
    rtc_rtp_stream_set_ext_id(&stream, RTC_RTP_EXT_TRANSPORT_CC, 2);   // 12 with both
    Bytes nal = Nal(0x65, 3000);
    for (size_t i = 1; i < nal.size(); i++) {
        // A changing pattern reveals swapped or shifted fragments. Neighbouring bytes differ by 7,
        // so two zeros never meet and no start code can appear.
        nal[i] = static_cast<uint8_t>(i * 7);
    }
    EXPECT_EQ(H264(AnnexB({nal})), 3);
    auto packets = Drain();
    ASSERT_EQ(packets.size(), 3u);
    // The header byte is not sent as such, which leaves 2999 bytes. Each packet has room for 1168,
    // less 2 for the FU bytes: 1166 + 1166 + 667.
    const size_t body[] = {1166, 1166, 667};
    Bytes rebuilt{0x65};
    for (size_t i = 0; i < 3; i++) {
        Bytes p = packets[i].payload();
        EXPECT_EQ(packets[i].header, 24u);
        EXPECT_EQ(p.size(), body[i] + 2);
        // The indicator keeps the top three bits of 0x65 and puts type 28 below them, giving 0x7C.
        // The second byte holds start (0x80) or end (0x40) and the original type 5: 0x85, 0x05,
        // 0x45.
        EXPECT_EQ(p[0], (0x65 & 0xE0) | 28);
        EXPECT_EQ(p[1], (i == 0 ? 0x80 : i == 2 ? 0x40 : 0) | 5);
        EXPECT_EQ(packets[i].marker(), i == 2);
        EXPECT_EQ(packets[i].seq(), i + 1);
        EXPECT_EQ(packets[i].ts(), 9000u);
        rebuilt.insert(rebuilt.end(), p.begin() + 2, p.end());
    }
    EXPECT_EQ(rebuilt, nal);
    EXPECT_EQ(stream.packets, 3u);
    // The octet counter covers payload only, including the 2 FU bytes of each of the three
    // packets.
    EXPECT_EQ(stream.octets, 2999u + 6);
    EXPECT_EQ(stream.sequence, 4);
}

// The key flag alone does not aggregate anything: with no parameter sets passed beside it, the
// units go out as they stand, and only the last packet has the marker.
TEST_F(Packetizer, InBandParameterSetsGoAsSingleUnits) {
    Bytes sps = Nal(0x67, 20), pps = Nal(0x68, 4), slice = Nal(0x65, 500);
    EXPECT_EQ(H264(AnnexB({sps, pps, slice}), true), 3);
    auto packets = Drain();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].payload(), sps);
    EXPECT_EQ(packets[1].payload(), pps);
    EXPECT_EQ(packets[2].payload(), slice);
    EXPECT_FALSE(packets[0].marker());
    EXPECT_FALSE(packets[1].marker());
    EXPECT_TRUE(packets[2].marker());
    EXPECT_EQ(packets[0].bytes[0], 0x80);
    EXPECT_EQ(packets[0].header, 12u);
}

TEST_F(Packetizer, OutOfBandParameterSetsMakeOneStapA) {
    Bytes sps = Nal(0x67, 20), pps = Nal(0x48, 4), slice = Nal(0x65, 100);
    EXPECT_EQ(H264(AnnexB({slice}), true, sps, pps), 2);
    auto packets = Drain();
    ASSERT_EQ(packets.size(), 2u);
    Bytes stap = packets[0].payload();
    // One STAP-A header byte, then a two-byte size before each set: 1 + 2 + 20 + 2 + 4 = 29. The
    // second size therefore lies at bytes 23 and 24.
    ASSERT_EQ(stap.size(), 29u);
    EXPECT_EQ(stap[0], 0x60 | 24);  // larger NRI of 0x67 (3) and 0x48 (2)
    EXPECT_EQ(stap[1], 0);
    EXPECT_EQ(stap[2], 20);
    EXPECT_EQ(Bytes(stap.begin() + 3, stap.begin() + 23), sps);
    EXPECT_EQ(stap[24], 4);
    EXPECT_EQ(Bytes(stap.begin() + 25, stap.end()), pps);
    EXPECT_FALSE(packets[0].marker());
    EXPECT_TRUE(packets[1].marker());

    // Not a key frame: the parameter sets stay out.
    EXPECT_EQ(H264(AnnexB({slice}), false, sps, pps), 1);
    EXPECT_EQ(Drain().size(), 1u);
}

// Data without a start code is no error and gives 0, while a null pointer gives -1. Neither puts
// anything in the queue.
TEST_F(Packetizer, NothingToSendAndBadArguments) {
    EXPECT_EQ(H264(Bytes{1, 2, 3}), 0);
    Begin();
    EXPECT_EQ(rtc_rtp_packetize_h264(&stream, nullptr, 4, 0, 0, 0, nullptr, 0, nullptr, 0, &ctx),
              -1);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(Packetizer, H265AggregationAndFragments) {
    // VPS 32, SPS 33, PPS 34, IDR_W_RADL 19; temporal id 1 in the second byte.
    Bytes vps = Nal(32 << 1, 24), sps = Nal(33 << 1, 40), pps = Nal(34 << 1, 8);
    vps[1] = sps[1] = pps[1] = 1;
    Bytes idr = Nal(19 << 1, 2500);
    idr[1] = 1;
    Begin();
    Bytes au = AnnexB({idr});
    int n =
        rtc_rtp_packetize_h265(&stream, au.data(), au.size(), 0, 1234, 1, vps.data(), vps.size(),
                               sps.data(), sps.size(), pps.data(), pps.size(), &ctx);
    auto packets = Drain();
    ASSERT_EQ(n, 4);  // AP + 3 FUs of at most 1177 bytes
    ASSERT_EQ(packets.size(), 4u);
    Bytes ap = packets[0].payload();
    // The aggregation packet has type 48 and the fragments have 49, both shifted left by one as in
    // any H.265 header: 0x60 and 0x62.
    EXPECT_EQ(ap[0], 0x60);
    EXPECT_EQ(ap[1], 1);
    EXPECT_EQ(ap.size(), 2 + 2 + 24 + 2 + 40 + 2 + 8u);
    // Fragments do not carry the original two-byte header, so it is put back by hand. The
    // remaining 2498 bytes travel as 1177 + 1177 + 144.
    Bytes rebuilt{idr[0], idr[1]};
    for (int i = 1; i < 4; i++) {
        Bytes p = packets[i].payload();
        EXPECT_EQ(p[0], 0x62);
        EXPECT_EQ(p[1], 1);
        // The original type 19 sits below the start and end bits: 0x93, 0x13, 0x53.
        EXPECT_EQ(p[2], (i == 1 ? 0x80 : i == 3 ? 0x40 : 0) | 19);
        EXPECT_EQ(packets[i].marker(), i == 3);
        rebuilt.insert(rebuilt.end(), p.begin() + 3, p.end());
    }
    EXPECT_EQ(rebuilt, idr);

    // A one-byte parameter set forbids the aggregation packet.
    Bytes tiny{0x40};
    Begin();
    Bytes small = AnnexB({Nal(1 << 1, 50)});
    n = rtc_rtp_packetize_h265(&stream, small.data(), small.size(), 0, 1, 1, tiny.data(), 1,
                               sps.data(), sps.size(), pps.data(), pps.size(), &ctx);
    // Three parameter sets as packets of their own and the slice.
    EXPECT_EQ(n, 4);
    packets = Drain();
    EXPECT_EQ(packets[0].payload(), tiny);
}

TEST_F(Packetizer, FullQueueFailsTheAccessUnit) {
    // 1,024 one-packet access units fill the queue; the next one fails.
    Bytes au = AnnexB({Nal(0x41, 10)});
    for (int i = 0; i < RTC_SEND_QUEUE_SLOTS; i++) {
        ASSERT_EQ(H264(au), 1) << i;
    }
    EXPECT_EQ(H264(au), -1);
    // Begin renews the context for each call, so this flag stems from the failed call alone.
    EXPECT_TRUE(ctx.overflow);
    EXPECT_EQ(rtc_send_queue_overflows(queue.get()), 1u);
    EXPECT_EQ(rtc_send_queue_count(queue.get()), static_cast<uint32_t>(RTC_SEND_QUEUE_SLOTS));
    EXPECT_EQ(stream.sequence, RTC_SEND_QUEUE_SLOTS + 1);  // the failed packet used no number
    // One freed slot is enough for the next one-packet access unit.
    rtc_send_queue_pop(queue.get());
    EXPECT_EQ(H264(au), 1);
}

TEST_F(Packetizer, PacketTooLargeForTheSlotFails) {
    rtc_rtp_stream_init(&stream, 1, 96, 1490);  // room beyond what a slot takes
    EXPECT_EQ(H264(AnnexB({Nal(0x41, 20)})), 1);
    // The 1470-byte unit is within the room of 1490 and so is not fragmented, but with its 12-byte
    // header it makes 1482 bytes, more than a slot takes.
    EXPECT_EQ(H264(AnnexB({Nal(0x41, 20), Nal(0x41, 1470)})), -1);
    EXPECT_TRUE(ctx.overflow);
    EXPECT_EQ(rtc_send_queue_overflows(queue.get()), 1u);  // counted as dropped
    EXPECT_EQ(Drain().size(), 2u);  // what went before the failure stays queued
}

TEST_F(Packetizer, WakesAfterFirstAndEvery32nd) {
    rtc_rtp_stream_init(&stream, 1, 96, 300);
    // Room 300 leaves 298 bytes per fragment. The unit has 20860 bytes, 20859 without its header:
    // 69 full fragments and one of 297.
    EXPECT_EQ(H264(AnnexB({Nal(0x65, 298 * 70)})), 70);
    EXPECT_EQ(wakes, 3);  // packets 1, 32 and 64
}

TEST(Rtx, BuildKeepsTimestampAndCarriesTheOriginalSequence) {
    RtpStream s;
    rtc_rtp_stream_init(&s, 0x01020304, 102, 1180);
    rtc_rtp_stream_set_ext_id(&s, RTC_RTP_EXT_PLAYOUT_DELAY, 5);
    rtc_rtp_stream_set_ext_id(&s, RTC_RTP_EXT_TRANSPORT_CC, 3);
    uint8_t stored[1500] = {};
    size_t header = rtc_rtp_write_header(&s, stored, 1, 0x1234, 0xCAFEBABE);
    // Bytes 21 and 22 hold the transport number when both extensions are on, in a header of 24
    // bytes.
    stored[21] = 0x00;
    stored[22] = 0x07;  // number the pacer wrote
    const uint8_t payload[] = {0x41, 1, 2, 3};
    std::memcpy(stored + header, payload, sizeof payload);

    uint8_t out[1500];
    int n = rtc_rtx_build(stored, header, sizeof payload, 103, 0xA5A5A5A5, 77, 21, 0x0999, out);
    // The two extra bytes are the original sequence number, placed between header and payload: 24
    // + 2 + 4 = 30.
    ASSERT_EQ(n, static_cast<int>(header + sizeof payload + 2));
    // The marker is kept while the payload type changes to 103.
    EXPECT_EQ(out[1], 0x80 | 103);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 77);
    EXPECT_EQ(0, std::memcmp(out + 4, stored + 4, 4));  // timestamp kept
    const uint8_t ssrc[] = {0xA5, 0xA5, 0xA5, 0xA5};
    EXPECT_EQ(0, std::memcmp(out + 8, ssrc, 4));
    EXPECT_EQ(out[21], 0x09);
    EXPECT_EQ(out[22], 0x99);
    EXPECT_EQ(0, std::memcmp(out + 12, stored + 12, 9));  // rest of the block kept
    EXPECT_EQ(out[header], 0x12);
    EXPECT_EQ(out[header + 1], 0x34);
    EXPECT_EQ(0, std::memcmp(out + header + 2, payload, sizeof payload));

    // Without a number slot the extension block is copied as it was.
    n = rtc_rtx_build(stored, header, sizeof payload, 103, 1, 78, 0, 0x0999, out);
    EXPECT_EQ(out[22], 0x07);

    struct Bad {
        size_t header, payload;
    };
    // A header below the fixed 12 bytes is refused, and so is a result of 12 + 2 + 1455 = 1469
    // bytes; one byte less is accepted below.
    for (Bad b : {Bad{11, 4}, Bad{12, 1455}}) {
        EXPECT_EQ(rtc_rtx_build(stored, b.header, b.payload, 103, 1, 1, 0, 0, out), -1);
    }
    EXPECT_EQ(rtc_rtx_build(stored, 12, 1454, 103, 1, 1, 0, 0, out), 1468);
}

}  // namespace

}  // namespace marlune

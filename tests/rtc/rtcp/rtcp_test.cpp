// Sender reports against hand-checked bytes; compound feedback through a
// table of parsed packets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtc/rtcp/rtc_rtcp.h"
#include "rtc/rtp/rtc_rtp_stream.h"

namespace marlune {

namespace {

using Bytes = std::vector<uint8_t>;

// The media source the parser is told to look for; 0a0b0c0d in the fixtures is this number in
// network order.
constexpr uint32_t kVideo = 0x0A0B0C0D;
// 2023-11-14 22:13:20.5 UTC: NTP seconds 0xE8FE6F80, middle 32 bits 0x6F808000.
constexpr uint64_t kWall = 1700000000ull * 1000000 + 500000;

// Skips whatever is not a hex digit, so the fixtures can be spaced by field. An odd last digit is
// dropped.
Bytes Hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char ch : text) {
        if (std::isxdigit(static_cast<unsigned char>(ch))) {
            digits += ch;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Report blocks are about kVideo unless said otherwise.
const Bytes kSr = Hex("80c80006 11111111 e8fe6f80 80000000 00000000 00000005 00000100");
// The header counts one report block, but its length of 1 means two words in all, which leaves no
// room for a block.
const Bytes kRrNoBlock = Hex("81c90001 22222222");
// One report block of six words, ending in LSR and DLSR, both in units of 1/65536 s. A length of 7
// stands for 8 words, or 32 bytes.
Bytes Rr(uint32_t ssrc, uint32_t lsr, uint32_t dlsr) {
    char text[160];
    std::snprintf(text, sizeof text, "81c90007 22222222 %08x 00000000 00000000 00000000 %08x %08x",
                  ssrc, lsr, dlsr);
    return Hex(text);
}
const Bytes kPli = Hex("81ce0002 22222222 0a0b0c0d");
const Bytes kPliOther = Hex("81ce0002 22222222 99999999");
// The lost packet is 0x0064 = 100, and mask 0x0005 has bits 0 and 2 set, which add 101 and 103.
const Bytes kNack = Hex("81cd0003 22222222 0a0b0c0d 00640005");
const Bytes kNackOther = Hex("81cd0003 22222222 12345678 00640005");
// A FIR names its target in the entry after the zero media source, followed by the command's
// sequence number, here 7.
const Bytes kFir7 = Hex("84ce0004 22222222 00000000 0a0b0c0d 07000000");
const Bytes kFir8 = Hex("84ce0004 22222222 00000000 0a0b0c0d 08000000");
const Bytes kFirOther = Hex("84ce0004 22222222 00000000 01010101 09000000");
// Base sequence 1 and two packets: the chunk 2002 is a run of two small deltas, which are the
// bytes 0a and 0b.
const Bytes kTwcc = Hex("8fcd0005 22222222 0a0b0c0d 0001 0002 000001 00 2002 0a 0b");
// Shares packet type 206 with PLI and FIR, so the format in the first byte has to tell them apart.
const Bytes kRemb = Hex("8fce0005 22222222 00000000 52454d42 01 0b ffff 0a0b0c0d");
const Bytes kSdes = Hex("81ca0002 22222222 01000000");

TEST(SenderReport, BytesAndTimestampAdvance) {
    RtpStream s;
    rtc_rtp_stream_init(&s, 0x01020304, 102, 1180);
    s.last_timestamp = 1000;
    s.last_send_us = 5000000;
    // These differ on purpose from the seven sends counted below: the report must show 7 packets
    // and 7 * 1000 = 7000 octets, not 10 and 10000.
    s.packets = 10;  // produced; three of them never left
    s.octets = 10000;
    for (int i = 0; i < 7; i++) {
        rtc_rtp_stream_count_sent(&s, 1000);
    }
    uint8_t out[RTC_RTCP_SR_SIZE];
    ASSERT_EQ(rtc_rtcp_write_sr(&s, 90000, kWall, 5010000, out), 28);
    // timestamp 1000 + 90 per ms for 10 ms = 1900 (0x76c); 7 packets, 7000 octets
    EXPECT_EQ(Bytes(out, out + 28),
              Hex("80c80006 01020304 e8fe6f80 80000000 0000076c 00000007 00001b58"));

    struct Case {
        uint32_t rate;
        uint64_t last_send, now;
        uint32_t expect;
    };
    // The audio row covers 20 ms at 48 ticks per ms, which is 960. In the other rows the timestamp
    // must stay at 1000.
    const Case cases[] = {
        {48000, 5000000, 5020000, 1000 + 960},  // audio clock
        {90000, 5000000, 5000000, 1000},        // same instant: no advance
        {90000, 5000000, 4000000, 1000},        // clock behind the last send
        {90000, 0, 9000000, 1000},              // nothing sent yet
    };
    for (const Case& c : cases) {
        s.last_send_us = c.last_send;
        rtc_rtcp_write_sr(&s, c.rate, kWall, c.now, out);
        // Bytes 16 to 19 hold the RTP timestamp, after the 4-byte header, the 4-byte source and
        // the 8-byte NTP time.
        uint32_t ts = static_cast<uint32_t>(out[16]) << 24 | out[17] << 16 | out[18] << 8 | out[19];
        EXPECT_EQ(ts, c.expect) << c.rate << " " << c.now;
    }
}

// The integers are the expected flags of the summary. rtt is in milliseconds, with 0 when none
// could be measured.
struct ParseCase {
    const char* name;
    Bytes packet;
    int rr, pli, fir, nack, twcc;
    double rtt;
    std::vector<uint16_t> nacks;
};

TEST(RtcpParse, CompoundTable) {
    // RTT fixture: LSR = A - DLSR - 6554 gives 6554 / 65536 s.
    const Bytes rr_rtt = Rr(kVideo, 0x6F7FE666, 0x8000);
    // In the "rtt" row, 0x6F808000 - 0x8000 - 0x6F7FE666 = 0x199A = 6554 units, about 100 ms.
    // "wraps negative" has an LSR equal to the current time, so subtracting the delay goes below
    // zero and must give 0. In the two rows that stop early, the PLI before the bad packet still
    // counts. One of them claims 10 words where 4 are present.
    const ParseCase cases[] = {
        {"sr rr pli", Cat({kSr, kRrNoBlock, kPli}), 1, 1, 0, 0, 0, 0, {}},
        {"rtt", Cat({kSr, rr_rtt}), 1, 0, 0, 0, 0, 6554.0 / 65536 * 1000, {}},
        {"lsr zero", Rr(kVideo, 0, 0x8000), 1, 0, 0, 0, 0, 0, {}},
        {"wraps negative", Rr(kVideo, 0x6F808000, 0x8000), 1, 0, 0, 0, 0, 0, {}},
        {"block of another source", Rr(0x12345678, 0x6F7FE666, 0x8000), 1, 0, 0, 0, 0, 0, {}},
        {"nack", kNack, 0, 0, 0, 1, 0, 0, {100, 101, 103}},
        {"nack other ssrc", kNackOther, 0, 0, 0, 0, 0, 0, {}},
        {"pli other ssrc", kPliOther, 0, 0, 0, 0, 0, 0, {}},
        {"fir", kFir7, 0, 0, 1, 0, 0, 0, {}},
        {"fir other ssrc", kFirOther, 0, 0, 0, 0, 0, 0, {}},
        {"twcc", Cat({kRrNoBlock, kTwcc}), 1, 0, 0, 0, 1, 0, {}},
        {"remb and sdes skipped", Cat({kRemb, kSdes, kPli}), 0, 1, 0, 0, 0, 0, {}},
        {"bad version stops the walk",
         Cat({kPli, Hex("41cd0003 00000000"), kNack}),
         0,
         1,
         0,
         0,
         0,
         0,
         {}},
        {"length past the end stops",
         Cat({kPli, Hex("81cd0009 22222222 0a0b0c0d 00640005")}),
         0,
         1,
         0,
         0,
         0,
         0,
         {}},
        {"too short", Hex("81ce0000"), 0, 0, 0, 0, 0, 0, {}},
        {"rr with zero length", Hex("80c90000 80ce0000"), 0, 0, 0, 0, 0, 0, {}},
    };
    for (const ParseCase& c : cases) {
        // A fresh state for each row, so a FIR sequence number from one row cannot hide that of
        // another.
        RtcpFirState fir{};
        RtcpSummary s;
        rtc_rtcp_parse(c.packet.data(), c.packet.size(), kVideo, kWall, &fir, &s);
        EXPECT_EQ(s.receiver_report, c.rr) << c.name;
        EXPECT_EQ(s.pli, c.pli) << c.name;
        EXPECT_EQ(s.fir, c.fir) << c.name;
        EXPECT_EQ(s.nack, c.nack) << c.name;
        EXPECT_EQ(s.transport_cc, c.twcc) << c.name;
        EXPECT_NEAR(s.rtt_ms, c.rtt, 1e-9) << c.name;
        EXPECT_EQ(std::vector<uint16_t>(s.nack_list, s.nack_list + s.nack_count), c.nacks)
            << c.name;
    }
}

TEST(RtcpParse, TransportFeedbackPointsIntoTheCompound) {
    Bytes compound = Cat({kSr, kTwcc, kPli});
    RtcpSummary s;
    rtc_rtcp_parse(compound.data(), compound.size(), kVideo, kWall, nullptr, &s);
    ASSERT_TRUE(s.transport_cc);
    // The feedback is a pointer into the input, 28 bytes in after the sender report, so it is
    // valid only as long as compound is.
    EXPECT_EQ(s.feedback, compound.data() + kSr.size());
    EXPECT_EQ(s.feedback_length, kTwcc.size());
    EXPECT_TRUE(s.pli);
}

// A repeated number is the same request sent again and is not reported. A number that differs from
// the last one counts, even when it is lower, as with 7 after 8. The summary is reused, so each
// parse must also clear the flag.
TEST(RtcpParse, FirCountsOncePerSequenceNumber) {
    RtcpFirState fir{};
    RtcpSummary s;
    const struct {
        const Bytes* packet;
        int seen;
    } steps[] = {{&kFir7, 1}, {&kFir7, 0}, {&kFir8, 1}, {&kFir8, 0}, {&kFir7, 1}};
    for (const auto& step : steps) {
        rtc_rtcp_parse(step.packet->data(), step.packet->size(), kVideo, kWall, &fir, &s);
        EXPECT_EQ(s.fir, step.seen);
    }
}

TEST(RtcpParse, NackListKeepsTheFirst256) {
    Bytes nack = Hex("81cd0000 22222222 0a0b0c0d");
    for (int i = 0; i < 20; i++) {  // 20 FCIs of 17 numbers each
        // An entry names its own number and, with all 16 mask bits set, the next 16. Steps of 17
        // therefore give an unbroken run of 340 numbers from 1000, more than the list holds.
        uint16_t pid = static_cast<uint16_t>(1000 + i * 17);
        nack.insert(nack.end(),
                    {static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid), 0xFF, 0xFF});
    }
    // The length was left at 0 until the size is known: 12 + 20 * 4 = 92 bytes, or 23 words, gives
    // 22.
    nack[3] = static_cast<uint8_t>(nack.size() / 4 - 1);
    RtcpSummary s;
    rtc_rtcp_parse(nack.data(), nack.size(), kVideo, kWall, nullptr, &s);
    ASSERT_EQ(s.nack_count, 256u);
    for (size_t i = 0; i < s.nack_count; i++) {
        ASSERT_EQ(s.nack_list[i], 1000 + i);
    }
}

}  // namespace

}  // namespace marlune

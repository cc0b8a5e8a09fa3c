// The association driven packet by packet, as a browser would drive it,
// with the time passed in explicitly.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "rtc/sctp/rtc_sctp.h"
#include "tests/rtc/sctp/sctp_link.h"

namespace marlune {

namespace sctp_test {
namespace {

// Each byte is widened before its shift because a uint8_t promotes to signed int, where a top byte
// of 0x80 or more shifted by 24 would not fit. SCTP header and chunk fields are big-endian; the
// checksum alone is read the other way, in TakeChunks.
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t Be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
void Put32(Bytes& b, uint32_t v) {
    // The shift count must stay signed: it runs 24, 16, 8, 0 and ends the loop at -8. An unsigned
    // count would wrap and never end.
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}
void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// Packets from the association to the browser must carry this tag, which is how the tests check
// last_tag.
constexpr uint32_t kBrowserTag = 0x11223344;
// The first TSN the browser uses. Before any data arrives the association's cumulative TSN is
// therefore 999, which several tests name c.
constexpr uint32_t kBrowserTsn = 1000;

// The cases reason in milliseconds; the association takes microseconds.
constexpr uint64_t Ms(uint64_t ms) {
    return ms * 1000;
}

// One chunk cut out of a sent packet. As body keeps the 4-byte header, offsets into it are those
// of the SCTP chunk layout: in DATA the TSN is at 4, the stream at 8, the SSN at 10, the PPID at
// 12 and the payload at 16.
struct Chunk {
    uint8_t type;
    uint8_t flags;
    Bytes body;  // the whole chunk, header included, without padding
};

// Our association plus a scripted browser endpoint.
class ScriptedPeer {
  public:
    // The association gets this object's address as its user pointer, so a peer must stay where it
    // was built and not be copied or moved. The callbacks capture nothing, which lets them convert
    // to plain function pointers, and they just record what they are given for the test to look at
    // later.
    explicit ScriptedPeer(bool initiator = false) {
        RtcSctpConfig c{};
        c.initiator = initiator;
        c.user = this;
        c.send_packet = [](void* u, const uint8_t* p, size_t n) {
            // The bytes are copied because the pointer is the association's own; returning the
            // length reports the whole packet as sent.
            static_cast<ScriptedPeer*>(u)->sent.emplace_back(p, p + n);
            return int(n);
        };
        c.on_channel_open = [](void* u, uint16_t stream, const char* label) {
            static_cast<ScriptedPeer*>(u)->opened.emplace_back(stream, label);
        };
        c.on_message = [](void* u, uint16_t stream, uint32_t ppid, const uint8_t* d, size_t n) {
            static_cast<ScriptedPeer*>(u)->messages.push_back({stream, ppid, Bytes(d, d + n)});
        };
        sctp = rtc_sctp_create(&c);
    }
    ~ScriptedPeer() { rtc_sctp_destroy(sctp); }

    // Builds a 12-byte common header with port 5000 on both sides, then one chunk. The checksum
    // goes in last, after the padding, since it covers both. The header is a multiple of 4, so
    // padding the packet pads the chunk: a 17-byte chunk gives 29 bytes, padded to 32.
    Bytes Packet(uint32_t tag, const Bytes& chunk) {
        Bytes p;
        Put16(p, 5000);
        Put16(p, 5000);
        Put32(p, tag);
        Put32(p, 0);
        p.insert(p.end(), chunk.begin(), chunk.end());
        while (p.size() % 4)
            p.push_back(0);
        return WithChecksum(p);
    }
    // The result is the association's own return code, so a test can expect a refusal as well as
    // 0. Replies sent during the call pile up in sent until TakeChunks.
    int Input(uint32_t tag, const Bytes& chunk, uint64_t now_ms) {
        Bytes p = Packet(tag, chunk);
        return rtc_sctp_input(sctp, p.data(), p.size(), Ms(now_ms));
    }
    static Bytes MakeChunk(uint8_t type, uint8_t flags, const Bytes& value) {
        Bytes c{type, flags};
        // The length field counts the header but not the padding, so a 5-byte value gives 9
        // although the chunk takes up 12 bytes in the packet.
        Put16(c, uint16_t(4 + value.size()));
        c.insert(c.end(), value.begin(), value.end());
        return c;
    }
    // The fields after the header are the initiate tag, the receive window, the outbound and
    // inbound stream counts and the initial TSN. The tag is a parameter so that a test can offer
    // the forbidden value 0.
    static Bytes Init(uint32_t initiate_tag) {
        Bytes v;
        Put32(v, initiate_tag);
        Put32(v, 0x40000);
        Put16(v, 1024);
        Put16(v, 1024);
        Put32(v, kBrowserTsn);
        return MakeChunk(1, 0, v);
    }
    // Chunks of every packet sent since the last call, in order.
    std::vector<Chunk> TakeChunks() {
        // Besides splitting packets into chunks, this checks the checksum and size of whatever the
        // association sent, so each test that calls it also tests those. Calling it and ignoring
        // the result clears earlier output before the step of interest.
        std::vector<Chunk> out;
        for (const auto& p : sent) {
            // The checksum is stored least significant byte first, unlike the other fields.
            EXPECT_EQ(rtc_crc32c(p.data(), p.size()),
                      uint32_t(p[8] | p[9] << 8 | p[10] << 16 | uint32_t(p[11]) << 24));
            EXPECT_LE(p.size(), size_t(RTC_SCTP_MAX_PACKET));
            size_t off = 12;
            while (off + 4 <= p.size()) {
                uint16_t len = Be16(&p[off + 2]);
                out.push_back({p[off], p[off + 1], Bytes(p.begin() + off, p.begin() + off + len)});
                // The next chunk starts at the next multiple of 4: a length of 17 advances by 20.
                // The copied body keeps the unpadded 17.
                off += (len + 3u) & ~3u;
            }
            // Holds the tag of the last packet taken; when nothing was sent it keeps its earlier
            // value.
            last_tag = Be32(&p[4]);
        }
        sent.clear();
        return out;
    }
    // INIT, INIT ACK, COOKIE ECHO, COOKIE ACK at time now.
    void Establish(uint64_t now = 1000) {
        // An INIT carries verification tag 0, as the sender does not yet know the other side's
        // tag. The ASSERT macros return from this method only, so after a failure here the calling
        // test still runs on.
        ASSERT_EQ(Input(0, Init(kBrowserTag), now), 0);
        auto chunks = TakeChunks();
        ASSERT_EQ(chunks.size(), 1u);
        ASSERT_EQ(chunks[0].type, 2);
        ASSERT_EQ(last_tag, kBrowserTag);
        // The 76 bytes are the 4-byte chunk header, 16 bytes of fixed fields, a 4-byte parameter
        // header (type 7, the state cookie), the 48-byte cookie at 24 to 71, and 4 bytes after it.
        ASSERT_EQ(chunks[0].body.size(), 76u);
        // From here on the browser's packets must carry the tag the association chose, and our_tsn
        // is the TSN its first DATA chunk will have.
        local_tag = Be32(&chunks[0].body[4]);
        our_tsn = Be32(&chunks[0].body[16]);
        ASSERT_EQ(Be16(&chunks[0].body[20]), 7);
        // Kept as a member so that a test can echo the same cookie again after the handshake.
        cookie.assign(chunks[0].body.begin() + 24, chunks[0].body.begin() + 72);
        ASSERT_EQ(Input(local_tag, MakeChunk(10, 0, cookie), now), 0);
        chunks = TakeChunks();
        ASSERT_EQ(chunks.size(), 1u);
        ASSERT_EQ(chunks[0].type, 11);
        ASSERT_EQ(last_tag, kBrowserTag);
        ASSERT_TRUE(rtc_sctp_is_established(sctp));
    }
    // The flag bits are 1 for the last fragment, 2 for the first and 4 for unordered, so 3 marks
    // an ordered message that fits in one chunk.
    static Bytes Data(uint32_t tsn, uint16_t stream, uint16_t ssn, uint32_t ppid, uint8_t flags,
                      const Bytes& payload) {
        Bytes v;
        Put32(v, tsn);
        Put16(v, stream);
        Put16(v, ssn);
        Put32(v, ppid);
        v.insert(v.end(), payload.begin(), payload.end());
        return MakeChunk(0, flags, v);
    }
    static Bytes DcepOpen(const std::string& label) {
        // The eight bytes are message type 3 (OPEN), channel type 0 (reliable and ordered), a
        // 2-byte priority and a 4-byte reliability parameter. The label and protocol lengths
        // follow; the protocol is left empty.
        Bytes v{3, 0, 0, 0, 0, 0, 0, 0};
        Put16(v, uint16_t(label.size()));
        Put16(v, 0);
        v.insert(v.end(), label.begin(), label.end());
        return v;
    }
    // Gap bounds are offsets from cum, both ends included: cum 100 with the gap {2, 5} reports 102
    // to 105 received and 101 missing. The duplicate count is fixed at 0.
    static Bytes Sack(uint32_t cum, const std::vector<std::pair<uint16_t, uint16_t>>& gaps) {
        Bytes v;
        Put32(v, cum);
        Put32(v, 0x40000);
        Put16(v, uint16_t(gaps.size()));
        Put16(v, 0);
        for (auto [s, e] : gaps) {
            Put16(v, s);
            Put16(v, e);
        }
        return MakeChunk(3, 0, v);
    }
    // Uses local_tag, so Establish must have run first. The default time equals that of Establish,
    // which puts data and handshake at the same moment unless a test says otherwise.
    int SendData(uint32_t tsn, uint16_t stream, uint16_t ssn, uint32_t ppid, uint8_t flags,
                 const Bytes& payload, uint64_t now = 1000) {
        return Input(local_tag, Data(tsn, stream, ssn, ppid, flags, payload), now);
    }
    // PPID 50 marks channel control messages. The SSN is fixed at 0, so this must be the first
    // ordered message on the stream, and ordered data sent there afterwards starts at SSN 1.
    void OpenChannel(uint32_t tsn, uint16_t stream, const std::string& label) {
        ASSERT_EQ(SendData(tsn, stream, 0, 50, 3, DcepOpen(label)), 0);
    }

    RtcSctp* sctp = nullptr;
    std::vector<Bytes> sent;
    std::vector<std::pair<uint16_t, std::string>> opened;
    std::vector<Received> messages;
    uint32_t local_tag = 0;
    uint32_t our_tsn = 0;
    uint32_t last_tag = 0;
    Bytes cookie;
};

TEST(SctpChecksum, MatchesTheCrc32cCheckValue) {
    // The nine digits are the customary check input for CRC algorithms; the terminating zero of
    // the literal is left out by passing 9.
    const uint8_t check[] = "123456789";
    EXPECT_EQ(rtc_crc32c(check, 9), 0xE3069283u);
}

TEST(SctpInput, MalformedPacketsAreRefused) {
    struct Case {
        const char* name;
        int expected;
        Bytes packet;
    };
    // One association takes all the cases in turn, so a refused packet that left something behind
    // would show up in the cases after it.
    ScriptedPeer peer;
    Bytes bad_crc = peer.Packet(0, ScriptedPeer::Init(kBrowserTag));
    bad_crc[8] ^= 1;
    // A chunk length of 3 is less than the chunk's own 4-byte header. Packet still computes a
    // valid checksum, so it is the length check that has to refuse it.
    Bytes short_chunk = peer.Packet(0, {1, 0, 0, 3});
    const Case cases[] = {
        {"too short", RTC_SCTP_ERR_ARGS, Bytes(15)},
        {"checksum", RTC_SCTP_ERR_CHECKSUM, bad_crc},
        {"chunk length 3", RTC_SCTP_ERR_CHUNK_LENGTH, short_chunk},
        {"INIT with a tag", RTC_SCTP_ERR_REFUSED, peer.Packet(5, ScriptedPeer::Init(kBrowserTag))},
        {"INIT with initiate tag 0", RTC_SCTP_ERR_REFUSED, peer.Packet(0, ScriptedPeer::Init(0))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rtc_sctp_input(peer.sctp, c.packet.data(), c.packet.size(), Ms(0)), c.expected)
            << c.name;
        EXPECT_TRUE(peer.sent.empty()) << c.name << " was answered";
        EXPECT_FALSE(rtc_sctp_is_established(peer.sctp));
    }
}

// The peer maps each of these to its own result, so none may share a value.
TEST(SctpErrors, EveryNamedErrorHasItsOwnValue) {
    const int codes[] = {RTC_SCTP_ERR_ARGS,    RTC_SCTP_ERR_CHECKSUM,   RTC_SCTP_ERR_CHUNK_LENGTH,
                         RTC_SCTP_ERR_REFUSED, RTC_SCTP_ERR_NO_CHANNEL, RTC_SCTP_ERR_QUEUE_FULL};
    std::set<int> values(std::begin(codes), std::end(codes));
    EXPECT_EQ(values.size(), std::size(codes));
    // The largest value is negative, hence all of them are, and none can be taken for the 0 that
    // means success.
    EXPECT_LT(*values.rbegin(), 0);
}

// The cookie is issued at 1000 ms and echoed at echo_time. An age of exactly 60 s is still
// accepted, 61 s is not, and neither is an echo 1 ms before the issue time. Each case needs its
// own peer because an accepted cookie establishes the association.
TEST(SctpCookie, OnlyAFreshUntouchedCookieEstablishes) {
    struct Case {
        const char* name;
        uint64_t echo_time;
        int flip_byte;  // -1: none
        bool accepted;
    };
    const Case cases[] = {
        {"fresh", 1000, -1, true},        {"60 s old", 61000, -1, true},
        {"61 s old", 62000, -1, false},   {"from the future", 999, -1, false},
        {"altered MAC", 1000, 40, false}, {"altered peer TSN", 1000, 17, false},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        ASSERT_EQ(peer.Input(0, ScriptedPeer::Init(kBrowserTag), 1000), 0);
        auto chunks = peer.TakeChunks();
        uint32_t tag = Be32(&chunks[0].body[4]);
        Bytes cookie(chunks[0].body.begin() + 24, chunks[0].body.begin() + 72);
        // The index counts from the start of the cookie, not of the chunk. Flipping one bit is
        // enough to make the echo fail.
        if (c.flip_byte >= 0)
            cookie[c.flip_byte] ^= 1;
        int r = peer.Input(tag, ScriptedPeer::MakeChunk(10, 0, cookie), c.echo_time);
        EXPECT_EQ(r, c.accepted ? 0 : RTC_SCTP_ERR_REFUSED) << c.name;
        EXPECT_EQ(rtc_sctp_is_established(peer.sctp), c.accepted ? 1 : 0) << c.name;
        // An accepted echo gets one COOKIE ACK; a refused one gets no reply at all.
        EXPECT_EQ(peer.TakeChunks().size(), c.accepted ? 1u : 0u) << c.name;
    }
}

TEST(SctpCookie, SecondEchoIsAnsweredAndChangesNothing) {
    ScriptedPeer peer;
    peer.Establish();
    peer.OpenChannel(kBrowserTsn, 0, "input");
    peer.TakeChunks();
    // A browser repeats its echo when the COOKIE ACK is lost, so the association must answer
    // again. Had it reset its receive state to expect TSN 1000, the chunk with TSN 1001 below
    // would sit behind a gap and not be delivered.
    ASSERT_EQ(peer.Input(peer.local_tag, ScriptedPeer::MakeChunk(10, 0, peer.cookie), 1500), 0);
    auto chunks = peer.TakeChunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].type, 11);
    // The receive state was kept: the next TSN is still in sequence.
    ASSERT_EQ(peer.SendData(kBrowserTsn + 1, 0, 1, 51, 3, {'h', 'i'}), 0);
    ASSERT_EQ(peer.messages.size(), 1u);
}

TEST(SctpHeartbeat, AnsweredUpToTheLimit) {
    for (size_t length : {size_t(8), size_t(1108), size_t(1109)}) {
        ScriptedPeer peer;
        peer.Establish();
        Bytes info{0, 1};
        // The parameter length equals the size of info, and MakeChunk adds 4 more, so the whole
        // chunk comes to length bytes. With length 8 the parameter is a bare header without
        // content.
        Put16(info, uint16_t(length - 4));
        info.resize(length - 4, 0xAB);
        Bytes chunk = ScriptedPeer::MakeChunk(4, 0, info);
        ASSERT_EQ(peer.Input(peer.local_tag, chunk, 2000), 0);
        auto chunks = peer.TakeChunks();
        // One byte above the limit the heartbeat is dropped without a reply, yet the input call
        // still returns 0.
        if (length > 1108) {
            EXPECT_TRUE(chunks.empty()) << length;
            continue;
        }
        ASSERT_EQ(chunks.size(), 1u) << length;
        EXPECT_EQ(chunks[0].type, 5);
        EXPECT_EQ(Bytes(chunks[0].body.begin() + 4, chunks[0].body.end()), info);
        EXPECT_EQ(peer.last_tag, kBrowserTag);
    }
}

// An ABORT counts with the T bit clear and the association's own tag, or with the T bit set and
// the browser's tag reflected back. The last two cases pair each valid tag with the wrong bit and
// must be refused.
TEST(SctpAbort, OnlyAGenuineAbortCloses) {
    struct Case {
        const char* name;
        bool use_local_tag;
        uint32_t other_tag;
        uint8_t flags;
        bool closes;
    };
    const Case cases[] = {
        {"our tag", true, 0, 0, true},
        {"peer tag with T bit", false, kBrowserTag, 1, true},
        {"forged tag", false, 0xDEADBEEF, 0, false},
        {"zero tag", false, 0, 0, false},
        {"peer tag without T bit", false, kBrowserTag, 0, false},
        {"our tag with T bit", true, 0, 1, false},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        peer.Establish();
        uint32_t tag = c.use_local_tag ? peer.local_tag : c.other_tag;
        int r = peer.Input(tag, ScriptedPeer::MakeChunk(6, c.flags, {}), 2000);
        EXPECT_EQ(r, c.closes ? 0 : RTC_SCTP_ERR_REFUSED) << c.name;
        EXPECT_EQ(rtc_sctp_is_established(peer.sctp), c.closes ? 0 : 1) << c.name;
    }
}

TEST(SctpInitiator, InitIsResentWithBackoffForEver) {
    ScriptedPeer peer(/*initiator=*/true);
    std::vector<uint64_t> sent_at;
    rtc_sctp_connect(peer.sctp, Ms(0));
    // The waits between sends double from 200 ms to 400 and 800 and are then held at 1000, giving
    // 0, 200, 600, 1400, 2400, 3400 and 4400. The 5 ms step divides all of these, so each send is
    // seen at its exact time.
    for (uint64_t now = 0; now <= 4500; now += 5) {
        rtc_sctp_on_timer(peer.sctp, Ms(now));
        for (const auto& c : peer.TakeChunks()) {
            if (c.type == 1)
                sent_at.push_back(now);
        }
        if (now == 0 && sent_at.empty())
            sent_at.push_back(0);  // connect sent it
    }
    EXPECT_EQ(sent_at, (std::vector<uint64_t>{0, 200, 600, 1400, 2400, 3400, 4400}));
}

TEST(SctpInitiator, InitAckWithoutCookieChangesNothing) {
    ScriptedPeer peer(true);
    rtc_sctp_connect(peer.sctp, Ms(0));
    auto chunks = peer.TakeChunks();
    ASSERT_EQ(chunks.size(), 1u);
    // The initiate tag in our INIT is the tag the browser must put on its replies.
    uint32_t our_tag = Be32(&chunks[0].body[4]);
    Bytes v;
    Put32(v, kBrowserTag);
    Put32(v, 0x40000);
    Put16(v, 64);
    Put16(v, 64);
    Put32(v, kBrowserTsn);
    // The INIT ACK is well formed but has no parameters. It is accepted with 0 and sends nothing,
    // and the association must still be waiting, since the complete INIT ACK that follows has to
    // work.
    ASSERT_EQ(peer.Input(our_tag, ScriptedPeer::MakeChunk(2, 0, v), 10), 0);
    EXPECT_TRUE(peer.TakeChunks().empty());
    // Appends a cookie parameter of length 8: its 4-byte header and a 4-byte cookie. The COOKIE
    // ECHO must carry those 4 bytes alone, without the parameter header.
    Put16(v, 7);
    Put16(v, 8);
    Put32(v, 0xC0C0C0C0);
    ASSERT_EQ(peer.Input(our_tag, ScriptedPeer::MakeChunk(2, 0, v), 20), 0);
    chunks = peer.TakeChunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].type, 10);
    EXPECT_EQ(chunks[0].body, (Bytes{10, 0, 0, 8, 0xC0, 0xC0, 0xC0, 0xC0}));
    ASSERT_EQ(peer.Input(our_tag, ScriptedPeer::MakeChunk(11, 0, {}), 30), 0);
    EXPECT_TRUE(rtc_sctp_is_established(peer.sctp));
}

TEST(SctpSend, FragmentsAndQueueLimits) {
    ScriptedPeer peer;
    peer.Establish();
    // Being established is not enough to send: a channel has to be open first.
    EXPECT_EQ(rtc_sctp_send(peer.sctp, "x", 1), RTC_SCTP_ERR_NO_CHANNEL);
    peer.OpenChannel(kBrowserTsn, 0, "input");
    peer.TakeChunks();
    Bytes big = Pattern(2500, 1);
    ASSERT_EQ(rtc_sctp_send(peer.sctp, big.data(), big.size()), 0);
    // SCTP cannot carry an empty DATA chunk, so an empty message travels as one zero byte under
    // PPID 56, while normal text uses 51.
    ASSERT_EQ(rtc_sctp_send(peer.sctp, "", 0), 0);
    // Sending only queues the message; the timer call is what puts it into packets.
    rtc_sctp_on_timer(peer.sctp, Ms(1001));
    std::vector<Chunk> data;
    for (auto& c : peer.TakeChunks()) {
        if (c.type == 0)
            data.push_back(c);
    }
    ASSERT_EQ(data.size(), 4u);
    // The DATA_CHANNEL_ACK took the first TSN and SSN 0 of the stream.
    const uint16_t lengths[] = {1024, 1024, 452, 1};
    // The 2500 bytes split into 1024, 1024 and 452, flagged first (2), middle (0) and last (1).
    // The empty message is both first and last, so 3.
    const uint8_t flags[] = {2, 0, 1, 3};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(Be16(&data[i].body[2]), 16 + lengths[i]) << i;
        EXPECT_EQ(data[i].flags, flags[i]) << i;
        EXPECT_EQ(Be32(&data[i].body[4]), peer.our_tsn + 1 + i) << i;
        // Fragments of one message share an SSN while each takes its own TSN. The large message
        // has SSN 1 and the empty one SSN 2.
        EXPECT_EQ(Be16(&data[i].body[10]), i < 3 ? 1 : 2) << i;
        EXPECT_EQ(Be32(&data[i].body[12]), i < 3 ? 51u : 56u) << i;
    }
    EXPECT_EQ(data[3].body[16], 0);
    Bytes joined;
    for (size_t i = 0; i < 3; i++)
        joined.insert(joined.end(), data[i].body.begin() + 16, data[i].body.end());
    EXPECT_EQ(joined, big);
    // Without I/O-thread drains, the 33rd message does not fit.
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(rtc_sctp_send(peer.sctp, "m", 1), 0) << i;
    EXPECT_EQ(rtc_sctp_send(peer.sctp, "m", 1), RTC_SCTP_ERR_QUEUE_FULL);
    // The queue is still full here, so expecting the argument error also fixes the order of the
    // checks: arguments come before room in the queue.
    EXPECT_EQ(rtc_sctp_send(peer.sctp, nullptr, 1), RTC_SCTP_ERR_ARGS);
    std::vector<uint8_t> huge(RTC_SCTP_MAX_MESSAGE + 1);
    EXPECT_EQ(rtc_sctp_send(peer.sctp, huge.data(), huge.size()), RTC_SCTP_ERR_ARGS);
}

// The channel labelled "input" is used for sending even when another was opened before it; without
// one, the first channel opened is used, which is stream 4 in the last case.
TEST(SctpChannels, InputIsBoundForSendingWhateverTheOrder) {
    struct Case {
        std::vector<std::pair<uint16_t, std::string>> opens;
        uint16_t bound;
    };
    const Case cases[] = {
        {{{2, "mouse"}, {0, "input"}}, 0},
        {{{0, "input"}, {2, "mouse"}}, 0},
        {{{4, "chat"}, {0, "input"}}, 0},
        {{{4, "chat"}, {6, "other"}}, 4},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        peer.Establish();
        uint32_t tsn = kBrowserTsn;
        for (const auto& [stream, label] : c.opens)
            peer.OpenChannel(tsn++, stream, label);
        EXPECT_EQ(peer.opened, c.opens);
        int acks = 0;
        for (auto& ch : peer.TakeChunks()) {
            // A DATA_CHANNEL_ACK is a single byte of value 2 under PPID 50, so its chunk is 16 + 1
            // = 17 bytes.
            if (ch.type == 0 && Be32(&ch.body[12]) == 50 && ch.body.size() == 17 &&
                ch.body[16] == 2)
                acks++;
        }
        EXPECT_EQ(acks, 2);
        ASSERT_EQ(rtc_sctp_send(peer.sctp, "hello", 5), 0);
        rtc_sctp_on_timer(peer.sctp, Ms(1001));
        auto chunks = peer.TakeChunks();
        ASSERT_FALSE(chunks.empty());
        // The acknowledgements were taken above, so the last chunk is the "hello" message, and
        // offset 8 holds its stream.
        EXPECT_EQ(Be16(&chunks.back().body[8]), c.bound);
    }
}

struct SackView {
    uint32_t cum;
    std::vector<std::pair<uint16_t, uint16_t>> gaps;
    std::vector<uint32_t> dups;
};

std::vector<SackView> Sacks(const std::vector<Chunk>& chunks) {
    std::vector<SackView> out;
    for (const auto& c : chunks) {
        if (c.type != 3)
            continue;
        SackView v{Be32(&c.body[4]), {}, {}};
        // The duplicate list starts after the gap list, 4 bytes for each gap: with one gap the
        // first duplicate TSN is at offset 20.
        size_t gaps = Be16(&c.body[12]), dups = Be16(&c.body[14]);
        for (size_t i = 0; i < gaps; i++)
            v.gaps.emplace_back(Be16(&c.body[16 + 4 * i]), Be16(&c.body[18 + 4 * i]));
        for (size_t i = 0; i < dups; i++)
            v.dups.push_back(Be32(&c.body[16 + 4 * gaps + 4 * i]));
        out.push_back(v);
    }
    return out;
}

TEST(SctpReceive, DelayedAndImmediateAcknowledgements) {
    ScriptedPeer peer;
    peer.Establish();
    ASSERT_EQ(peer.SendData(kBrowserTsn, 0, 0, 51, 3, {'a'}, 2000), 0);
    EXPECT_TRUE(Sacks(peer.TakeChunks()).empty()) << "the first is delayed";
    // The delay is 20 ms from the arrival at 2000, so the timer must stay quiet at 2019 and send
    // at 2020.
    rtc_sctp_on_timer(peer.sctp, Ms(2019));
    EXPECT_TRUE(Sacks(peer.TakeChunks()).empty());
    rtc_sctp_on_timer(peer.sctp, Ms(2020));
    auto sacks = Sacks(peer.TakeChunks());
    ASSERT_EQ(sacks.size(), 1u);
    EXPECT_EQ(sacks[0].cum, kBrowserTsn);
    ASSERT_EQ(peer.SendData(kBrowserTsn + 1, 0, 1, 51, 3, {'b'}, 2100), 0);
    // The second chunk since the last SACK ends the delay, so one SACK covers both, with no timer
    // call needed.
    ASSERT_EQ(peer.SendData(kBrowserTsn + 2, 0, 2, 51, 3, {'c'}, 2100), 0);
    sacks = Sacks(peer.TakeChunks());
    ASSERT_EQ(sacks.size(), 1u) << "the second is acknowledged at once";
    EXPECT_EQ(sacks[0].cum, kBrowserTsn + 2);
}

TEST(SctpReceive, GapsDuplicatesAndOrderedHolding) {
    ScriptedPeer peer;
    peer.Establish();
    const uint32_t c = kBrowserTsn - 1;
    // c+1 (SSN 0) is missing; c+2 (SSN 1) and c+3 (SSN 2) must wait for it.
    ASSERT_EQ(peer.SendData(c + 2, 0, 1, 51, 3, {'2'}), 0);
    ASSERT_EQ(peer.SendData(c + 3, 0, 2, 51, 3, {'3'}), 0);
    ASSERT_EQ(peer.SendData(c + 3, 0, 2, 51, 3, {'3'}), 0);
    auto sacks = Sacks(peer.TakeChunks());
    ASSERT_EQ(sacks.size(), 3u);
    EXPECT_EQ(sacks[1].cum, c);
    // With c = 999 the chunks held are 1001 and 1002, offsets 2 and 3. Each out-of-order or
    // repeated chunk is acknowledged at once, hence three SACKs for three inputs.
    EXPECT_EQ(sacks[1].gaps, (std::vector<std::pair<uint16_t, uint16_t>>{{2, 3}}));
    EXPECT_EQ(sacks[2].dups, (std::vector<uint32_t>{c + 3}));
    EXPECT_TRUE(peer.messages.empty());
    // Filling the hole releases the two held messages within the same call, in SSN order.
    ASSERT_EQ(peer.SendData(c + 1, 0, 0, 51, 3, {'1'}), 0);
    ASSERT_EQ(peer.messages.size(), 3u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(peer.messages[i].data, Bytes{uint8_t('1' + i)});
    rtc_sctp_on_timer(peer.sctp, Ms(1020));  // the in-sequence chunk's acknowledgement is delayed
    sacks = Sacks(peer.TakeChunks());
    ASSERT_FALSE(sacks.empty());
    EXPECT_EQ(sacks.back().cum, c + 3);
    EXPECT_TRUE(sacks.back().gaps.empty());
}

TEST(SctpReceive, ForwardTsnSkipsALostUnorderedChunk) {
    ScriptedPeer peer;
    peer.Establish();
    const uint32_t c = kBrowserTsn - 1;
    // c+1 is lost; c+2 and c+3 are fragments of one unordered message.
    ASSERT_EQ(peer.SendData(c + 2, 2, 0, 53, 0x04 | 0x02, {'x'}), 0);
    ASSERT_EQ(peer.SendData(c + 3, 2, 0, 53, 0x04 | 0x01, {'y'}), 0);
    // Both fragments are here, but even an unordered message is held back while an earlier TSN is
    // missing.
    EXPECT_TRUE(peer.messages.empty());
    peer.TakeChunks();
    Bytes v;
    Put32(v, c + 1);
    // Chunk type 192 is FORWARD TSN, telling the association to give up on everything up to c+1.
    // As c+2 and c+3 are already held, the cumulative TSN goes straight on to c+3.
    ASSERT_EQ(peer.Input(peer.local_tag, ScriptedPeer::MakeChunk(192, 0, v), 1000), 0);
    ASSERT_EQ(peer.messages.size(), 1u);
    EXPECT_EQ(peer.messages[0].data, (Bytes{'x', 'y'}));
    auto sacks = Sacks(peer.TakeChunks());
    ASSERT_FALSE(sacks.empty());
    EXPECT_EQ(sacks.back().cum, c + 3);
}

// Stream ids beyond the announced 64 get no state of their own to share:
// their data is acknowledged, reported as an error and not delivered, and
// the low streams they would alias are untouched.
TEST(SctpReceive, StreamsBeyondTheTableAreRefused) {
    ScriptedPeer peer;
    peer.Establish();
    const uint32_t c = kBrowserTsn - 1;
    // Announcing 64 streams allows ids 0 to 63. Both 64 and 128 are 0 modulo 64, so an index
    // reduced that way would land on stream 0.
    peer.OpenChannel(c + 1, 64, "input");
    EXPECT_TRUE(peer.opened.empty());
    EXPECT_FALSE(rtc_sctp_channel_is_open(peer.sctp));
    // SSN 0 on stream 64 (and 128) must not advance stream 0's expectation.
    ASSERT_EQ(peer.SendData(c + 2, 128, 1, 51, 3, {'z'}), 0);
    // The message with SSN 1 arrives before the one with SSN 0, so delivery as a, b shows that
    // stream 0 was still expecting SSN 0.
    ASSERT_EQ(peer.SendData(c + 4, 0, 1, 51, 3, {'b'}), 0);
    ASSERT_EQ(peer.SendData(c + 3, 0, 0, 51, 3, {'a'}), 0);
    ASSERT_EQ(peer.messages.size(), 2u);
    EXPECT_EQ(peer.messages[0].data, Bytes{'a'});
    EXPECT_EQ(peer.messages[1].data, Bytes{'b'});
    rtc_sctp_on_timer(peer.sctp, Ms(1020));
    auto chunks = peer.TakeChunks();
    int errors = 0;
    for (const auto& ch : chunks) {
        if (ch.type == 9) {
            errors++;
            EXPECT_EQ(Be16(&ch.body[4]), 1) << "invalid stream identifier";
        }
    }
    EXPECT_EQ(errors, 2);
    auto sacks = Sacks(chunks);
    ASSERT_FALSE(sacks.empty());
    // The refused chunks c+1 and c+2 count as received; otherwise the cumulative TSN would stay at
    // c and the browser would keep resending them.
    EXPECT_EQ(sacks.back().cum, c + 4);
}

TEST(SctpRetransmit, ThreeGapReportsResendOnce) {
    ScriptedPeer peer;
    peer.Establish();
    peer.OpenChannel(kBrowserTsn, 0, "input");
    peer.TakeChunks();
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(rtc_sctp_send(peer.sctp, "msg", 3), 0);
    rtc_sctp_on_timer(peer.sctp, Ms(1001));
    peer.TakeChunks();
    const uint32_t ack_tsn = peer.our_tsn;  // the DATA_CHANNEL_ACK
    const uint32_t lost = peer.our_tsn + 1;
    int resends = 0;
    // Four SACKs report 2, then 2 to 3, 2 to 4 and 2 to 5 while offset 1 stays missing. The fourth
    // must not cause a second resend. They arrive at 1012 to 1015, well inside the 200 ms
    // retransmission timeout, so the resend counted comes from the gap reports.
    for (uint16_t end = 2; end <= 5; end++) {
        ASSERT_EQ(peer.Input(peer.local_tag, ScriptedPeer::Sack(ack_tsn, {{2, end}}), 1010 + end),
                  0);
        for (const auto& ch : peer.TakeChunks()) {
            if (ch.type == 0 && Be32(&ch.body[4]) == lost)
                resends++;
        }
    }
    EXPECT_EQ(resends, 1);
}

TEST(SctpRetransmit, TimeoutResendsAndBacksOff) {
    ScriptedPeer peer;
    peer.Establish();
    peer.OpenChannel(kBrowserTsn, 0, "input");
    rtc_sctp_on_timer(peer.sctp, Ms(1000));
    peer.TakeChunks();  // the DATA_CHANNEL_ACK went out at 1000, T3 due at 1200
    std::vector<uint64_t> resent_at;
    // With no SACK arriving, the waits are 200, 400, 800 and then 1000 ms, the same steps as for
    // INIT.
    for (uint64_t now = 1000; now <= 3500; now += 10) {
        rtc_sctp_on_timer(peer.sctp, Ms(now));
        for (const auto& ch : peer.TakeChunks()) {
            if (ch.type == 0)
                resent_at.push_back(now);
        }
    }
    EXPECT_EQ(resent_at, (std::vector<uint64_t>{1200, 1600, 2400, 3400}));
    // This acknowledges the one outstanding chunk. The next resend would have come at 4400, and
    // the loop runs on to 6000, so a timer left running would be noticed.
    ASSERT_EQ(peer.Input(peer.local_tag, ScriptedPeer::Sack(peer.our_tsn, {}), 3500), 0);
    for (uint64_t now = 3500; now <= 6000; now += 10)
        rtc_sctp_on_timer(peer.sctp, Ms(now));
    EXPECT_TRUE(peer.TakeChunks().empty()) << "acknowledged data is not resent";
}

}  // namespace
}  // namespace sctp_test

}  // namespace marlune

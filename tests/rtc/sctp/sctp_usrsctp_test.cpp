// Our association against usrsctp as the remote endpoint, over an
// in-memory link that can lose, duplicate and reorder packets.
#include <gtest/gtest.h>

#include "tests/rtc/sctp/sctp_link.h"

namespace marlune {

namespace sctp_test {
namespace {

// One impairment per direction, so a row can damage the two sides differently. The name becomes
// the suffix of the generated test name, so it must be unique within its table and hold only
// characters that gtest accepts there.
struct LinkCase {
    const char* name;
    Impairment from_ours;
    Impairment from_theirs;
};

// No row here loses packets. Loss is kept in kLosingLinks, which has a fixture of its own.
const LinkCase kLinks[] = {
    {"clean", {}, {}},
    {"duplicating", {0, 20, 0}, {0, 20, 0}},
    {"reordering", {0, 0, 25}, {0, 0, 25}},
};

// Holds no state: each test builds its own SctpPair, so nothing carries over from one link to the
// next.
class SctpLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SctpLinkTest, HandshakeWithBrowserRoleInitiating) {
    SctpPair pair;
    // The link is impaired before Establish, so the handshake packets cross the bad link too.
    pair.Impair(GetParam().from_ours, GetParam().from_theirs);
    ASSERT_TRUE(pair.Establish());
    EXPECT_TRUE(rtc_sctp_is_established(pair.ours()));
    // An established association is not yet an open channel: the peer has opened none at this
    // point, so this must still be false.
    EXPECT_FALSE(rtc_sctp_channel_is_open(pair.ours()));
}

TEST_P(SctpLinkTest, HandshakeWithUsInitiating) {
    SctpPair pair(/*we_initiate=*/true);
    pair.Impair(GetParam().from_ours, GetParam().from_theirs);
    ASSERT_TRUE(pair.Establish());
}

// The lengths must stay distinct, because the receiving test finds out which message arrived by
// its length. The position in this table also serves as the seed for Pattern, so sender and
// checker agree on the content without sharing it.
const size_t kSizes[] = {0, 1, 100, 1023, 1024, 1025, 1172, 1173, 2500, 16384, 65536, 262144};

struct ChannelKind {
    const char* label;
    uint16_t stream;
    bool unordered;
    bool no_retransmit;
};

// Stream ids must differ, since arrivals are matched to their kind by stream.
const ChannelKind kKinds[] = {
    {"input", 0, false, false},  // ordered, reliable
    {"mouse", 2, true, true},    // unordered, no retransmissions
    {"ordered-partial", 4, false, true},
    {"unordered-reliable", 6, true, false},
};

// Every reliable channel kind carries every size from usrsctp to us, whole,
// unrepeated and (when ordered) in order. Messages without retransmissions
// are covered by the partial-reliability test: usrsctp may abandon them
// before they are ever sent.
TEST_P(SctpLinkTest, EveryChannelKindCarriesEverySizeToUs) {
    SctpPair pair;
    pair.Impair(GetParam().from_ours, GetParam().from_theirs);
    ASSERT_TRUE(pair.Establish());
    for (const auto& kind : kKinds) {
        // The last argument is true only for "input", the one kind that is both ordered and
        // reliable.
        pair.OpenChannel(kind.stream, kind.label, !kind.unordered && !kind.no_retransmit);
    }
    ASSERT_TRUE(pair.PumpUntil([&] { return pair.opened().size() == std::size(kKinds); }));
    ASSERT_TRUE(rtc_sctp_channel_is_open(pair.ours()));
    // Each open is answered with DATA_CHANNEL_ACK on its stream.
    size_t acks = 0;
    // The count lives outside the predicate, because the predicate runs many times and each run
    // adds the messages it has just taken. The test is for equality, so a jump past four ACKs
    // would not pass.
    ASSERT_TRUE(pair.PumpUntil([&] {
        for (const auto& m : pair.theirs().TakeMessages()) {
            if (m.ppid == RTC_SCTP_PPID_DCEP && m.data == Bytes{2}) {
                acks++;
            }
        }
        return acks == std::size(kKinds);
    }));

    for (const auto& kind : kKinds) {
        if (kind.no_retransmit) {
            continue;
        }
        // The received list belongs to the pair and outlives one kind. Without the clear, the 12
        // messages of "input" would already satisfy the wait for "unordered-reliable".
        pair.ours_received().clear();
        uint32_t index = 0;
        for (size_t size : kSizes) {
            // SCTP cannot carry a DATA chunk without user data, so an empty message travels as one
            // zero byte and only the PPID marks it as empty. Our side must report it with length
            // 0, which keeps it apart from the real one-byte message.
            Bytes body = size ? Pattern(size, index) : Bytes{0};
            // Parity of the index alternates the two types: size 1 (index 1) goes as binary, size
            // 100 (index 2) as text.
            uint32_t ppid = size ? (index % 2 ? RTC_SCTP_PPID_BINARY : RTC_SCTP_PPID_TEXT)
                                 : RTC_SCTP_PPID_TEXT_EMPTY;
            // The send is itself the condition, so a refused send is tried again after more
            // pumping, and the first accepted one ends the wait. Each size is therefore queued
            // once.
            ASSERT_TRUE(pair.PumpUntil([&] {
                return pair.theirs().Send(kind.stream, ppid, body, kind.unordered,
                                          kind.no_retransmit);
            })) << kind.label
                << " size " << size;
            // Counts the empty message too, so that index stays equal to the position in kSizes.
            index++;
        }
        ASSERT_TRUE(pair.PumpUntil([&] {
            return pair.ours_received().size() == std::size(kSizes);
        })) << kind.label
            << ": " << pair.ours_received().size() << " arrived";
        std::vector<bool> seen(std::size(kSizes));
        for (size_t i = 0; i < pair.ours_received().size(); i++) {
            const Received& r = pair.ours_received()[i];
            EXPECT_EQ(r.stream, kind.stream);
            // Identify the message by its length (all lengths differ).
            size_t which = std::size(kSizes);
            for (size_t k = 0; k < std::size(kSizes); k++) {
                if (kSizes[k] == r.data.size()) {
                    which = k;
                }
            }
            // An unknown length leaves which at 12, one past the end of seen. The assertion has to
            // stop the test before that index is used.
            ASSERT_LT(which, std::size(kSizes)) << kind.label << " length " << r.data.size();
            EXPECT_FALSE(seen[which]) << kind.label << " duplicate of size " << r.data.size();
            seen[which] = true;
            if (!kind.unordered) {
                // Messages were sent in table order, so on an ordered channel the arrival position
                // equals the table position. For example, the 100-byte message must be arrival 2.
                EXPECT_EQ(which, i) << kind.label << " out of order";
            }
            if (kSizes[which] == 0) {
                EXPECT_EQ(r.ppid, static_cast<uint32_t>(RTC_SCTP_PPID_TEXT_EMPTY));
            } else {
                // The table position is the seed the sender used, so this also catches a message
                // of the right length built from wrong fragments.
                EXPECT_EQ(r.data, Pattern(kSizes[which], static_cast<uint32_t>(which)))
                    << kind.label << " size " << kSizes[which];
            }
        }
    }
}

// Our messages reach usrsctp whole, once and in order on the bound channel.
void ExpectOurMessagesArriveInOrder(const LinkCase& link) {
    // An ASSERT in this helper returns from the helper alone, not from the calling test, so
    // callers should not do further work that relies on its success.
    SctpPair pair;
    pair.Impair(link.from_ours, link.from_theirs);
    ASSERT_TRUE(pair.Establish());
    // "mouse" is opened first on purpose for the stream check below: our messages must go out on
    // "input", whichever channel was opened earlier.
    pair.OpenChannel(2, "mouse", false);
    pair.OpenChannel(0, "input", true);
    ASSERT_TRUE(pair.PumpUntil(
        [&] { return rtc_sctp_channel_is_open(pair.ours()) && pair.opened().size() == 2; }));
    std::vector<Received> got;
    // Moves the peer's messages into got in arrival order and drops the channel control messages,
    // which would upset the count and the positions.
    auto collect = [&] {
        for (auto& m : pair.theirs().TakeMessages()) {
            if (m.ppid != RTC_SCTP_PPID_DCEP) {
                got.push_back(std::move(m));
            }
        }
    };
    uint32_t index = 0;
    for (size_t size : kSizes) {
        // Size 0 gives an empty body here, and rtc_sctp_send is called with length 0. Turning that
        // into one zero byte with the empty PPID is our side's job, and the checks below look for
        // just that.
        Bytes body = Pattern(size, index++);
        // Collecting inside the wait keeps taking the peer's messages while our send is being
        // refused. A result of 0 means the message was accepted, which ends the retries.
        ASSERT_TRUE(pair.PumpUntil([&] {
            collect();
            return rtc_sctp_send(pair.ours(), body.data(), body.size()) == 0;
        })) << "size "
            << size;
    }
    // Waits for at least the full count, so that a surplus message fails the exact comparison
    // below with a clear number instead of a timeout.
    ASSERT_TRUE(pair.PumpUntil([&] {
        collect();
        return got.size() >= std::size(kSizes);
    })) << got.size()
        << " arrived";
    ASSERT_EQ(got.size(), std::size(kSizes));
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].stream, 0) << "sent on the input channel";
        if (kSizes[i] == 0) {
            EXPECT_EQ(got[i].ppid, static_cast<uint32_t>(RTC_SCTP_PPID_TEXT_EMPTY));
            EXPECT_EQ(got[i].data, Bytes{0});
        } else {
            EXPECT_EQ(got[i].ppid, static_cast<uint32_t>(RTC_SCTP_PPID_TEXT));
            EXPECT_EQ(got[i].data, Pattern(kSizes[i], static_cast<uint32_t>(i))) << i;
        }
    }
}

TEST_P(SctpLinkTest, OurMessagesReachThePeerInOrder) {
    ExpectOurMessagesArriveInOrder(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Links, SctpLinkTest, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

// Losing links need retransmission both ways, so they depend on usrsctp
// acknowledging what we send as much as on our acknowledgements.
const LinkCase kLosingLinks[] = {
    {"lossy", {10, 0, 0}, {10, 0, 0}},
    {"everything", {8, 8, 15}, {8, 8, 15}},
};

// A separate fixture type, because test suites are instantiated per fixture: sharing SctpLinkTest
// would run all of its tests on the losing links too.
class SctpLosingLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SctpLosingLinkTest, EveryReliableKindArrives) {
    SctpPair pair;
    pair.Impair(GetParam().from_ours, GetParam().from_theirs);
    ASSERT_TRUE(pair.Establish());
    pair.OpenChannel(0, "input", true);
    ASSERT_TRUE(pair.PumpUntil([&] { return pair.opened().size() == 1; }));
    for (size_t size : kSizes) {
        // All bodies share seed 1 and the binary PPID, since this test counts arrivals and does
        // not compare content.
        Bytes body = size ? Pattern(size, 1) : Bytes{0};
        ASSERT_TRUE(pair.PumpUntil(
            [&] { return pair.theirs().Send(0, RTC_SCTP_PPID_BINARY, body, false, false); }));
    }
    ASSERT_TRUE(pair.PumpUntil([&] { return pair.ours_received().size() == std::size(kSizes); }));
}

// Our retransmissions (timer and fast) repair what the link loses.
TEST_P(SctpLosingLinkTest, OurMessagesReachThePeerInOrder) {
    ExpectOurMessagesArriveInOrder(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Links, SctpLosingLinkTest, ::testing::ValuesIn(kLosingLinks),
                         [](const auto& info) { return std::string(info.param.name); });

// Messages without retransmissions that the link loses are skipped with
// FORWARD-TSN: what arrives is whole and unrepeated, and the association
// keeps delivering reliable messages afterwards.
TEST(SctpPartialReliability, LostMessagesAreSkipped) {
    // Runs once unordered and once ordered, each with a new pair, so the chunk counters and
    // received lists start afresh.
    for (bool unordered : {true, false}) {
        SctpPair pair;
        ASSERT_TRUE(pair.Establish());
        pair.OpenChannel(0, "input", true);
        pair.OpenChannel(2, "mouse", false);
        ASSERT_TRUE(pair.PumpUntil([&] { return pair.opened().size() == 2; }));
        // Loss starts only after the handshake and channel opening, and only on packets from the
        // peer. Our acknowledgements all get through, so what goes missing is the peer's own data.
        pair.Impair({}, {30, 0, 0});
        const uint32_t kCount = 200;
        for (uint32_t i = 0; i < kCount; i++) {
            // Every third message is 3000 bytes, too long for one Ethernet-sized packet, so losing
            // a single fragment must discard the whole message. Of the 200 messages 67 are long
            // and 133 short.
            Bytes body = Pattern(i % 3 == 0 ? 3000 : 200, i);
            ASSERT_TRUE(pair.PumpUntil([&] {
                return pair.theirs().Send(2, RTC_SCTP_PPID_BINARY, body, unordered, true);
            }));
        }
        // The predicate is never true, so this simply runs the link up to the limit and lets the
        // lossy phase play out. The result is ignored because it has to be a timeout.
        pair.PumpUntil([] { return false; }, 1500);
        pair.Impair({}, {});
        Bytes last = Pattern(5000, 9999);
        ASSERT_TRUE(pair.theirs().Send(0, RTC_SCTP_PPID_BINARY, last, false, false));
        // usrsctp may still be sending the last "mouse" messages, so the
        // reliable one need not be the last to arrive.
        ASSERT_TRUE(pair.PumpUntil([&] {
            for (const auto& r : pair.ours_received()) {
                if (r.stream == 0 && r.data == last) {
                    return true;
                }
            }
            return false;
        })) << "reliable message after the lossy phase "
            << pair.ours_received().size() << " ftsn " << pair.theirs().outgoing().CountChunk(192)
            << " sacks " << pair.ours_out().CountChunk(3) << " data "
            << pair.theirs().outgoing().CountChunk(0);
        // Chunk type 192 is FORWARD-TSN. Without this check the test could pass although no
        // message had ever been abandoned.
        EXPECT_GT(pair.theirs().outgoing().CountChunk(192), 0) << "FORWARD-TSN was used";
        std::vector<bool> seen(kCount);
        uint32_t previous = 0;
        size_t arrived = 0;
        for (const auto& r : pair.ours_received()) {
            if (r.stream != 2) {
                continue;
            }
            ASSERT_GE(r.data.size(), 4u);
            // The first four bytes of a pattern hold its seed, high byte first: message 199 starts
            // with 0, 0, 0, 199.
            uint32_t i = uint32_t(r.data[0]) << 24 | uint32_t(r.data[1]) << 16 |
                         uint32_t(r.data[2]) << 8 | r.data[3];
            // Must come before seen is indexed with a value read from the wire.
            ASSERT_LT(i, kCount);
            EXPECT_FALSE(seen[i]) << "message " << i << " twice";
            seen[i] = true;
            EXPECT_EQ(r.data, Pattern(i % 3 == 0 ? 3000 : 200, i));
            if (!unordered) {
                // Gaps are allowed but steps backwards are not: 4 may follow 1, while 1 may not
                // follow 4. The first arrival is exempt because previous has no meaning yet.
                EXPECT_TRUE(arrived == 0 || i > previous) << "ordered message " << i;
            }
            previous = i;
            arrived++;
        }
        EXPECT_GT(arrived, 0u);
        // If all 200 arrived, the run would have shown nothing about skipping.
        EXPECT_LT(arrived, kCount) << "the link lost nothing";
    }
}

TEST(SctpHeartbeat, PeerHeartbeatsAreAnswered) {
    SctpPair pair(false, /*heartbeat_ms=*/50);
    ASSERT_TRUE(pair.Establish());
    // Chunk type 5 is HEARTBEAT ACK and type 4 is HEARTBEAT. Waiting for three answers shows that
    // heartbeats keep being answered, not just the first one.
    ASSERT_TRUE(pair.PumpUntil([&] { return pair.ours_out().CountChunk(5) >= 3; }, 30000));
    EXPECT_GE(pair.theirs().outgoing().CountChunk(4), 3);
    EXPECT_FALSE(pair.theirs().comm_lost());
    EXPECT_TRUE(rtc_sctp_is_established(pair.ours()));
}

TEST(SctpTeardown, PeerShutdownClosesAfterDeliveringData) {
    SctpPair pair;
    ASSERT_TRUE(pair.Establish());
    pair.OpenChannel(0, "input", true);
    Bytes body = Pattern(20000, 1);
    ASSERT_TRUE(pair.theirs().Send(0, RTC_SCTP_PPID_BINARY, body, false, false));
    // Requested while the 20000 bytes may still be in flight. An SCTP shutdown first waits for
    // outstanding data to be acknowledged, so the message must still arrive whole.
    pair.theirs().Shutdown();
    ASSERT_TRUE(pair.PumpUntil([&] { return pair.theirs().shutdown_complete(); }));
    EXPECT_FALSE(rtc_sctp_is_established(pair.ours()));
    EXPECT_FALSE(rtc_sctp_channel_is_open(pair.ours()));
    ASSERT_EQ(pair.ours_received().size(), 1u);
    EXPECT_EQ(pair.ours_received()[0].data, body);
    EXPECT_EQ(pair.ours_out().CountChunk(8), 1) << "one SHUTDOWN ACK";
    // Nothing is sent on a closed association.
    EXPECT_EQ(rtc_sctp_send(pair.ours(), "x", 1), RTC_SCTP_ERR_NO_CHANNEL);
}

TEST(SctpTeardown, PeerAbortCloses) {
    SctpPair pair;
    ASSERT_TRUE(pair.Establish());
    pair.OpenChannel(0, "input", true);
    // Waits for the open channel first, so that the final check sees it change from open to
    // closed.
    ASSERT_TRUE(pair.PumpUntil([&] { return rtc_sctp_channel_is_open(pair.ours()); }));
    pair.theirs().Abort();
    ASSERT_TRUE(pair.PumpUntil([&] { return !rtc_sctp_is_established(pair.ours()); }));
    EXPECT_FALSE(rtc_sctp_channel_is_open(pair.ours()));
}

}  // namespace
}  // namespace sctp_test

}  // namespace marlune

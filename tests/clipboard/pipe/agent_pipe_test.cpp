#include "clipboard/pipe/agent_pipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace marlune {
namespace {

struct Frame {
    FrameType type;
    std::string body;
    bool operator==(const Frame&) const = default;
};

// Feeds the reads to one reader; the frames it gives and its last result.
struct Decoded {
    std::vector<Frame> frames;
    FrameReader::Result last = FrameReader::Result::kNeedMore;
};

Decoded Decode(const std::vector<std::string>& reads, bool acceptData) {
    FrameReader reader(acceptData);
    Decoded d;
    for (const std::string& read : reads) {
        d.last = DrainFrames(reader, read.data(), read.size(), [&](FrameType t, std::string& b) {
            d.frames.push_back({t, b});
            return FrameVerdict::kContinue;
        });
        if (d.last == FrameReader::Result::kFailed) {
            break;
        }
    }
    return d;
}

std::string Header(uint32_t length, uint8_t type) {
    std::string h;
    for (int i = 0; i < 4; ++i) {
        h.push_back(static_cast<char>(length >> (8 * i) & 0xFF));
    }
    h.push_back(static_cast<char>(type));
    return h;
}

std::string OpPadded(const std::string& op, size_t size) {
    std::string text = R"({"op":")" + op + R"(","pad":")";
    text += std::string(size - text.size() - 2, 'x');
    return text + "\"}";
}

TEST(AgentPipe, SeveralFramesInOneReadAndAFrameAcrossReads) {
    const std::string a = EncodeJsonFrame(R"({"op":"Hello","version":1})");
    const std::string b = EncodeDataFrame(7, "bytes", 5);
    const std::string c = EncodeJsonFrame(R"({"op":"Eof","req":7})");
    Decoded d = Decode({a + b + c.substr(0, 3), c.substr(3)}, true);
    ASSERT_EQ(d.frames.size(), 3u);
    EXPECT_EQ(d.frames[0], (Frame{FrameType::kJson, R"({"op":"Hello","version":1})"}));
    uint32_t req = 0;
    std::string_view payload;
    ASSERT_TRUE(DecodeDataFrame(d.frames[1].body, req, payload));
    EXPECT_EQ(req, 7u);
    EXPECT_EQ(payload, "bytes");
    EXPECT_EQ(d.frames[2].body, R"({"op":"Eof","req":7})");
    EXPECT_EQ(d.last, FrameReader::Result::kNeedMore);
}

TEST(AgentPipe, ReaderLimits) {
    const std::string clear70k = OpPadded("Clear", 70000);
    const std::string set70k = OpPadded("Set", 70000);
    const std::string mib(kMaxDataPayload, 'd');
    struct Case {
        const char* what;
        std::string stream;
        bool acceptData;
        bool ok;
    } cases[] = {
        {"JSON length 1 (empty body)", Header(1, 1), true, false},
        {"type byte 3", Header(3, 3) + "ab", true, false},
        {"data frame with req 0", Header(6, 2) + std::string(4, '\0') + "x", true, false},
        {"data frame at the host", EncodeDataFrame(1, "x", 1), false, false},
        {"70,000-byte Clear", Header(70001, 1) + clear70k, true, false},
        {"70,000-byte Set", Header(70001, 1) + set70k, true, true},
        {"JSON above 4 MiB", Header(kMaxJsonBody + 2, 1), true, false},
        {"1 MiB of data", EncodeDataFrame(3, mib.data(), mib.size()), true, true},
        {"1 MiB + 1 of data",
         Header(kMaxDataPayload + 6, 2) + std::string("\1\0\0\0", 4) + mib + "d", true, false},
    };
    for (const Case& c : cases) {
        Decoded d = Decode({c.stream}, c.acceptData);
        EXPECT_EQ(d.frames.size(), c.ok ? 1u : 0u) << c.what;
        EXPECT_EQ(d.last == FrameReader::Result::kFailed, !c.ok) << c.what;
    }
    // A failed reader stays failed, even for a valid frame after it.
    FrameReader reader(true);
    const std::string bad = Header(1, 1) + EncodeJsonFrame(R"({"op":"Clear"})");
    EXPECT_EQ(DrainFrames(reader, bad.data(), bad.size(),
                          [](FrameType, std::string&) { return FrameVerdict::kContinue; }),
              FrameReader::Result::kFailed);
    const std::string good = EncodeJsonFrame(R"({"op":"Clear"})");
    EXPECT_EQ(DrainFrames(reader, good.data(), good.size(),
                          [](FrameType, std::string&) { return FrameVerdict::kContinue; }),
              FrameReader::Result::kFailed);
}

TEST(AgentPipe, EncoderLimits) {
    EXPECT_TRUE(EncodeJsonFrame("").empty());
    EXPECT_TRUE(EncodeJsonFrame(OpPadded("Clear", 70000)).empty());
    EXPECT_EQ(EncodeJsonFrame(OpPadded("Set", 70000)).size(), 70005u);
    EXPECT_FALSE(EncodeJsonFrame(OpPadded("Clear", kMaxSmallJsonBody)).empty());
    EXPECT_TRUE(EncodeJsonFrame(OpPadded("Set", kMaxJsonBody + 1)).empty());
    EXPECT_TRUE(EncodeJsonFrame(std::string(70000, ' ')).empty());  // not an object
    const std::string mib(kMaxDataPayload + 1, 'd');
    EXPECT_EQ(EncodeDataFrame(1, mib.data(), kMaxDataPayload).size(), kMaxDataPayload + 9);
    EXPECT_TRUE(EncodeDataFrame(1, mib.data(), kMaxDataPayload + 1).empty());
    EXPECT_TRUE(EncodeDataFrame(0, "x", 1).empty());
    EXPECT_TRUE(EncodeDataFrame(1, nullptr, 1).empty());
    EXPECT_TRUE(EncodeDataFrame(1, "x", 0).empty());
    uint32_t req = 0;
    std::string_view payload;
    EXPECT_FALSE(DecodeDataFrame(std::string("\1\0\0\0", 4), req, payload));
    EXPECT_FALSE(DecodeDataFrame(std::string("\0\0\0\0x", 5), req, payload));
}

TEST(AgentPipe, RandomSplitGivesTheSameFrames) {
    std::mt19937 rng(1234);
    std::string stream;
    std::vector<Frame> sent;
    for (int i = 0; i < 200; ++i) {
        if (rng() % 3 == 0) {
            std::string text = R"({"op":"Ack","req":)" + std::to_string(i + 1) + "}";
            stream += EncodeJsonFrame(text);
            sent.push_back({FrameType::kJson, text});
        } else {
            std::string bytes(1 + rng() % 3000, '\0');
            for (char& ch : bytes) {
                ch = static_cast<char>(rng());
            }
            const std::string frame = EncodeDataFrame(i + 1, bytes.data(), bytes.size());
            stream += frame;
            sent.push_back({FrameType::kData, frame.substr(kFrameHeaderBytes)});
        }
    }
    for (int round = 0; round < 5; ++round) {
        std::vector<std::string> reads;
        for (size_t at = 0; at < stream.size();) {
            const size_t n =
                std::min<size_t>(stream.size() - at, rng() % 64 == 0 ? 0 : 1 + rng() % 700);
            reads.push_back(stream.substr(at, n));
            at += n;
        }
        Decoded d = Decode(reads, true);
        EXPECT_EQ(d.frames, sent);
        EXPECT_EQ(d.last, FrameReader::Result::kNeedMore);
    }
}

TEST(AgentPipe, HandlerStopEndsTheDrain) {
    const std::string two = EncodeJsonFrame(R"({"op":"A"})") + EncodeJsonFrame(R"({"op":"B"})");
    FrameReader reader(false);
    int seen = 0;
    EXPECT_EQ(DrainFrames(reader, two.data(), two.size(),
                          [&](FrameType, std::string&) {
                              ++seen;
                              return FrameVerdict::kStop;
                          }),
              FrameReader::Result::kFrame);
    EXPECT_EQ(seen, 1);
}

TEST(AgentPipe, WriteFrameOverAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string frame = EncodeJsonFrame(R"({"op":"Clear","list":"x"})");
    EXPECT_TRUE(WriteFrame(fds[1], frame));
    std::string got(frame.size(), '\0');
    EXPECT_EQ(read(fds[0], got.data(), got.size()), static_cast<ssize_t>(frame.size()));
    EXPECT_EQ(got, frame);
    EXPECT_FALSE(WriteFrame(fds[1], ""));
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(WriteFrame(fds[1], frame));  // the reader is gone: a broken pipe
    close(fds[1]);
}

TEST(AgentPipe, Identifiers) {
    EXPECT_TRUE(IsListId("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(IsListId("0123456789ABCDEF0123456789abcdef"));
    EXPECT_FALSE(IsListId("0123456789abcdef0123456789abcde"));
    JsonValue m = ParseJson(R"({"a":0,"b":4294967295,"c":4294967296,"d":-1,"e":1.5,"f":"1",)"
                            R"("g":18446744073709551615})");
    uint64_t v = 0;
    EXPECT_FALSE(JsonUintMember(m, "a", 1, 0xFFFFFFFFu, v));
    EXPECT_TRUE(JsonUintMember(m, "b", 1, 0xFFFFFFFFu, v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_FALSE(JsonUintMember(m, "c", 1, 0xFFFFFFFFu, v));
    EXPECT_FALSE(JsonUintMember(m, "d", 0, 0xFFFFFFFFu, v));
    EXPECT_FALSE(JsonUintMember(m, "e", 0, 0xFFFFFFFFu, v));
    EXPECT_FALSE(JsonUintMember(m, "f", 0, 0xFFFFFFFFu, v));
    EXPECT_TRUE(JsonUintMember(m, "g", 0, UINT64_MAX, v));
    EXPECT_FALSE(JsonUintMember(m, "missing", 0, UINT64_MAX, v));
}

}  // namespace
}  // namespace marlune

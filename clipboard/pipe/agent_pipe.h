#pragma once
// The framing between the host and its clipboard agent, over two pipes (the
// agent's standard input carries host-to-agent traffic, its standard output
// agent-to-host traffic). Every frame is a 32-bit little-endian length (of
// what follows it), a type byte and a body: type 1 a compact JSON object
// with a string "op", type 2 (host to agent only) a 32-bit request id and
// the next bytes of that pull. Both ends use these limits and this flow
// control; nothing here touches a descriptor except WriteFrame.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace marlune {

// The largest JSON body; a body above kMaxSmallJsonBody must be a "Set".
inline constexpr size_t kMaxJsonBody = 4194304;
inline constexpr size_t kMaxSmallJsonBody = 65536;
// The largest payload of one data frame.
inline constexpr size_t kMaxDataPayload = 1048576;
// Bytes of one pull that may be sent and not yet acknowledged, on both ends.
inline constexpr uint64_t kPullWindowBytes = 8388608;
// The agent acknowledges consumed bytes once this many have gathered.
inline constexpr uint64_t kAckThresholdBytes = 1048576;
// The agent's read size on its input; the host's on the agent's output.
inline constexpr size_t kAgentReadBytes = 262144;
inline constexpr size_t kHostReadBytes = 65536;
// Frame header: length and type.
inline constexpr size_t kFrameHeaderBytes = 5;

inline constexpr int kAgentProtocolVersion = 1;

enum class FrameType : uint8_t { kJson = 1, kData = 2 };

// The frame of one JSON text; empty (a send failure) when the text is
// empty, above 4 MiB, or above 64 KiB and not an object whose "op" is "Set".
std::string EncodeJsonFrame(std::string_view text);
// Empty when req is 0, bytes is null, or count is 0 or above 1 MiB.
std::string EncodeDataFrame(uint32_t req, const void* bytes, size_t count);
// Splits a type-2 body; false for 4 bytes or fewer, a payload above 1 MiB
// or a req of 0. The payload points into body.
bool DecodeDataFrame(std::string_view body, uint32_t& req, std::string_view& payload);

// Incremental decoder of one direction. Once it fails it stays failed, and
// each end takes that as the end of the connection.
class FrameReader {
  public:
    enum class Result { kNeedMore, kFrame, kFailed };

    explicit FrameReader(bool acceptData) : acceptData_(acceptData) {}

    // Takes from [input, input + remaining) only what the current frame
    // still needs, advancing both; call again with the rest, since one read
    // can hold several frames. On kFrame, type and body hold the frame.
    Result Next(const char*& input, size_t& remaining, FrameType& type, std::string& body);

    bool failed() const { return failed_; }

  private:
    Result Fail() {
        failed_ = true;
        buffer_.clear();
        return Result::kFailed;
    }

    const bool acceptData_;
    bool failed_ = false;
    std::string buffer_;
};

// What a frame handler tells the reading loop.
enum class FrameVerdict { kContinue, kStop };

// Hands every frame of one read to handle, in order: kFailed when the
// reader failed, kStop when a handler said so, else kNeedMore.
template <typename Handler>
FrameReader::Result DrainFrames(FrameReader& reader, const char* data, size_t size,
                                Handler&& handle) {
    FrameType type;
    std::string body;
    for (;;) {
        const FrameReader::Result r = reader.Next(data, size, type, body);
        if (r != FrameReader::Result::kFrame) {
            return r;
        }
        if (handle(type, body) == FrameVerdict::kStop) {
            return FrameReader::Result::kFrame;
        }
    }
}

// Writes the whole frame in writes of at most 1 MiB; false on a failed or
// empty write (a broken pipe) and for an empty frame.
bool WriteFrame(int fd, std::string_view frame);

// Exactly 32 characters of 0-9 and a-f.
bool IsListId(std::string_view text);
// A member that is a JSON integer from min to max (either signed or
// unsigned storage); false for anything else.
bool JsonUintMember(JsonRef object, const char* key, uint64_t min, uint64_t max, uint64_t& out);
// The member "op" when the text is a JSON object with a string "op".
bool ReadOp(JsonRef message, std::string& op);

}  // namespace marlune

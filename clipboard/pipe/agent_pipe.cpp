#include "clipboard/pipe/agent_pipe.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace marlune {

namespace {

constexpr size_t kReqBytes = 4;
// What a buffer may keep reserved between frames: a large frame's room is
// given back so that one 4 MiB Set does not stay held.
constexpr size_t kKeptCapacity = 65536;

void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    }
}

uint32_t GetU32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(p[i]);
    }
    return v;
}

bool IsSetMessage(std::string_view text) {
    JsonValue value = ParseJson(text);
    std::string op;
    return ReadOp(value, op) && op == "Set";
}

}  // namespace

std::string EncodeJsonFrame(std::string_view text) {
    if (text.empty() || text.size() > kMaxJsonBody ||
        (text.size() > kMaxSmallJsonBody && !IsSetMessage(text))) {
        return {};
    }
    std::string frame;
    frame.reserve(kFrameHeaderBytes + text.size());
    PutU32(frame, static_cast<uint32_t>(text.size() + 1));
    frame.push_back(static_cast<char>(FrameType::kJson));
    frame.append(text);
    return frame;
}

std::string EncodeDataFrame(uint32_t req, const void* bytes, size_t count) {
    if (req == 0 || bytes == nullptr || count == 0 || count > kMaxDataPayload) {
        return {};
    }
    std::string frame;
    frame.reserve(kFrameHeaderBytes + kReqBytes + count);
    PutU32(frame, static_cast<uint32_t>(count + 1 + kReqBytes));
    frame.push_back(static_cast<char>(FrameType::kData));
    PutU32(frame, req);
    frame.append(static_cast<const char*>(bytes), count);
    return frame;
}

bool DecodeDataFrame(std::string_view body, uint32_t& req, std::string_view& payload) {
    if (body.size() <= kReqBytes || body.size() - kReqBytes > kMaxDataPayload) {
        return false;
    }
    req = GetU32(body.data());
    if (req == 0) {
        return false;
    }
    payload = body.substr(kReqBytes);
    return true;
}

FrameReader::Result FrameReader::Next(const char*& input, size_t& remaining, FrameType& type,
                                      std::string& body) {
    if (failed_) {
        return Result::kFailed;
    }
    auto take = [&](size_t want) {
        const size_t n = std::min(want - buffer_.size(), remaining);
        buffer_.append(input, n);
        input += n;
        remaining -= n;
        return buffer_.size() == want;
    };
    if (buffer_.size() < kFrameHeaderBytes && !take(kFrameHeaderBytes)) {
        return Result::kNeedMore;
    }
    const uint32_t length = GetU32(buffer_.data());
    const auto kind = static_cast<unsigned char>(buffer_[4]);
    if (kind == static_cast<unsigned char>(FrameType::kJson)) {
        if (length < 2 || length > kMaxJsonBody + 1) {
            return Fail();
        }
    } else if (kind == static_cast<unsigned char>(FrameType::kData) && acceptData_) {
        if (length < 2 + kReqBytes || length > kMaxDataPayload + 1 + kReqBytes) {
            return Fail();
        }
    } else {
        return Fail();
    }
    if (!take(static_cast<size_t>(length) + 4)) {
        return Result::kNeedMore;
    }
    type = static_cast<FrameType>(kind);
    body.assign(buffer_, kFrameHeaderBytes, std::string::npos);
    buffer_.clear();
    if (buffer_.capacity() > kKeptCapacity) {
        buffer_.shrink_to_fit();
    }
    if (type == FrameType::kJson && body.size() > kMaxSmallJsonBody && !IsSetMessage(body)) {
        return Fail();
    }
    if (type == FrameType::kData && GetU32(body.data()) == 0) {
        return Fail();
    }
    return Result::kFrame;
}

bool WriteFrame(int fd, std::string_view frame) {
    if (frame.empty()) {
        return false;
    }
    size_t at = 0;
    while (at < frame.size()) {
        const size_t n = std::min(kMaxDataPayload, frame.size() - at);
        const ssize_t w = write(fd, frame.data() + at, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        at += static_cast<size_t>(w);
    }
    return true;
}

bool IsListId(std::string_view text) {
    if (text.size() != 32) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool JsonUintMember(JsonRef object, const char* key, uint64_t min, uint64_t max, uint64_t& out) {
    JsonRef member = JsonGet(object, key);
    const JsonNode* node = member.node();
    if (node == nullptr) {
        return false;
    }
    uint64_t v = 0;
    if (node->kind == JsonKind::Int64) {
        if (node->scalar.int64 < 0) {
            return false;
        }
        v = static_cast<uint64_t>(node->scalar.int64);
    } else if (node->kind == JsonKind::Uint64) {
        v = node->scalar.uint64;
    } else {
        return false;
    }
    if (v < min || v > max) {
        return false;
    }
    out = v;
    return true;
}

bool ReadOp(JsonRef message, std::string& op) {
    if (!JsonIsObject(message)) {
        return false;
    }
    JsonRef member = JsonGet(message, "op");
    if (!JsonIsString(member)) {
        return false;
    }
    op = JsonAsString(member, "");
    return true;
}

}  // namespace marlune

#pragma once
// The relay protocol's pure pieces: the binary stream frames, the host's
// text messages, where the relay URL points, and the status texts of
// connection failures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace marlune {

enum RelayFrameType : uint8_t {
    kRelayOpen = 1,
    kRelayConnected = 2,
    kRelayRefused = 3,
    kRelayData = 4,
    kRelayCredit = 5,
    kRelayClose = 6,
    kRelayPing = 7,  // host to relay; relay to host it carries the relay clock
};

constexpr size_t kRelayFrameHeader = 5;
// A relay clock frame: the header and a signed 64-bit millisecond count.
constexpr size_t kRelayClockFrameLength = 13;

struct RelayFrame {
    uint8_t type = 0;
    uint32_t streamId = 0;
    std::string_view payload;
};

// Null for a message shorter than the header.
std::optional<RelayFrame> ParseRelayFrame(std::string_view message);
std::string EncodeRelayFrame(uint8_t type, uint32_t streamId, std::string_view payload = {});
uint32_t ReadBigEndian32(std::string_view bytes);
int64_t ReadBigEndian64(std::string_view bytes);
std::string BigEndian32(uint32_t value);

inline constexpr char kActivityMessage[] = "{\"type\":\"activity\"}";
std::string VisibilityMessage(bool hidden);

struct HelloFields {
    std::string deviceKey;
    std::string name;
    std::string version;
    bool hidden = false;
    std::string enrollToken;  // left out when empty
    JsonValue seat;           // left out when empty
};
std::string HelloMessage(HelloFields fields);

// What the first answer to the hello says.
struct Welcome {
    bool accepted = false;
    std::string id;
    std::string url;
    std::string publicIp;
    std::optional<int64_t> time;
    std::string message;  // the refusal's reason, if it gave one
};
Welcome ParseWelcome(std::string_view text);

struct RelayEndpoint {
    std::string host;
    uint16_t port = 0;
    std::string path;
    bool tls = false;
};
// wss:// and ws:// URLs as https:// and http:// ones, which are taken too
// (host at most 255, path with its query at most 1023 characters).
std::optional<RelayEndpoint> ParseRelayUrl(std::string_view url);

// The step and the error number, or the fixed text of a well-known error.
std::string BridgeErrorText(std::string_view step, uint32_t code);

}  // namespace marlune

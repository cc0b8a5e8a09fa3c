#include "host/bridge/bridge_protocol.h"

#include "core/download/parsed_url.h"
#include "core/text/text.h"
#include "platform/net/network_error.h"

namespace marlune {

namespace {

constexpr size_t kMaxRelayHost = 255;
constexpr size_t kMaxRelayPath = 1023;

}  // namespace

std::optional<RelayFrame> ParseRelayFrame(std::string_view message) {
    if (message.size() < kRelayFrameHeader) {
        return std::nullopt;
    }
    RelayFrame frame;
    frame.type = static_cast<uint8_t>(message[0]);
    frame.streamId = ReadBigEndian32(message.substr(1, 4));
    frame.payload = message.substr(kRelayFrameHeader);
    return frame;
}

std::string EncodeRelayFrame(uint8_t type, uint32_t streamId, std::string_view payload) {
    std::string frame;
    frame.reserve(kRelayFrameHeader + payload.size());
    frame.push_back(static_cast<char>(type));
    frame += BigEndian32(streamId);
    frame.append(payload);
    return frame;
}

uint32_t ReadBigEndian32(std::string_view bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    }
    return value;
}

int64_t ReadBigEndian64(std::string_view bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) {
        value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    }
    return static_cast<int64_t>(value);
}

std::string BigEndian32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 3; i >= 0; --i) {
        bytes[static_cast<size_t>(i)] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    return bytes;
}

std::string VisibilityMessage(bool hidden) {
    return hidden ? "{\"type\":\"visibility\",\"hidden\":true}"
                  : "{\"type\":\"visibility\",\"hidden\":false}";
}

std::string HelloMessage(HelloFields fields) {
    JsonValue hello = JsonMakeObject();
    JsonSetString(hello, "type", "hello");
    JsonSetInt(hello, "proto", 1);
    JsonSetString(hello, "deviceKey", fields.deviceKey);
    JsonSetString(hello, "name", fields.name);
    JsonSetString(hello, "version", fields.version);
    JsonSetBool(hello, "hidden", fields.hidden);
    if (!fields.enrollToken.empty()) {
        JsonSetString(hello, "enrollToken", fields.enrollToken);
    }
    if (JsonIsObject(fields.seat)) {
        JsonSet(hello, "seat", std::move(fields.seat));
    }
    return JsonToString(hello, false);
}

Welcome ParseWelcome(std::string_view text) {
    Welcome welcome;
    JsonValue message = ParseJson(text);
    if (!JsonIsObject(message)) {
        return welcome;
    }
    if (JsonGetString(message, "type", "") != "welcome") {
        welcome.message = JsonGetString(message, "message", "");
        return welcome;
    }
    welcome.accepted = true;
    welcome.id = JsonGetString(message, "id", "");
    welcome.url = JsonGetString(message, "url", "");
    welcome.publicIp = JsonGetString(message, "publicIp", "");
    JsonRef time = JsonGet(message, "time");
    if (JsonIsInteger(time)) {
        welcome.time = JsonAsInt(time, 0);
    }
    return welcome;
}

std::optional<RelayEndpoint> ParseRelayUrl(std::string_view url) {
    std::string rewritten(url);
    if (StartsWith(url, "wss://")) {
        rewritten = "https://" + std::string(url.substr(6));
    } else if (StartsWith(url, "ws://")) {
        rewritten = "http://" + std::string(url.substr(5));
    }
    const ParsedUrl parsed = ParseUrl(rewritten);
    if (!parsed.valid || parsed.host.size() > kMaxRelayHost || parsed.path.size() > kMaxRelayPath) {
        return std::nullopt;
    }
    return RelayEndpoint{parsed.host, parsed.port, parsed.path, parsed.https};
}

std::string BridgeErrorText(std::string_view step, uint32_t code) {
    switch (code) {
        case platform::kNetErrorTimeout:
            return "Timeout verso il server Bridge";
        case platform::kNetErrorNameNotResolved:
            return "Nome del server Bridge non risolto";
        case platform::kNetErrorCannotConnect:
            return "Impossibile collegarsi al server Bridge";
        case platform::kNetErrorSecureFailure:
            return "Certificato TLS del server Bridge non valido";
        default:
            return std::string(step) + " (errore " + std::to_string(code) + ")";
    }
}

}  // namespace marlune

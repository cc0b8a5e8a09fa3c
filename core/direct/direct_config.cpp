#include "core/direct/direct_config.h"

#include "core/access/credential_primitives.h"
#include "core/json/json_value.h"
#include "core/settings/settings_store.h"

namespace marlune {

DirectConfig LoadDirectConfig() {
    JsonValue settings = LoadSettings();
    JsonRef section = JsonGet(settings, "directNetwork");
    DirectConfig config;
    if (!JsonIsObject(section)) {
        config.enabled = true;
        return config;
    }
    config.enabled = JsonGetBool(section, "enabled", false);
    config.lan = JsonGetBool(section, "lan", false);
    if (!ParseDirectPort(JsonGet(section, "port"), &config.port)) {
        config.port = kDefaultDirectPort;
    }
    config.token = JsonGetString(section, "token", "");
    // A bad range falls back to the one above the Direct port, as a bad
    // port falls back to the default.
    JsonRef mediaPort = JsonGet(section, "mediaPort");
    if (!JsonIsNull(mediaPort)) {
        const platform::Result<uint16_t> first = ParseDirectMediaPort(mediaPort, config.port);
        config.mediaPort = first ? first.value() : 0;
        config.mediaPortError = first.error();
    }
    return config;
}

platform::Result<void> SaveDirectConfig(const DirectConfig& config) {
    return SaveSettings([&config](JsonValue& settings) {
        JsonRef section = JsonSetObject(settings, "directNetwork");
        JsonSetBool(section, "enabled", config.enabled);
        JsonSetInt(section, "port", config.port);
        JsonSetString(section, "token", config.token);
        JsonSetBool(section, "lan", config.lan);
        if (config.mediaPort != 0) {
            JsonSetInt(section, "mediaPort", config.mediaPort);
        }
    });
}

bool IsValidDirectPort(int64_t value) {
    return value >= 1024 && value <= 65535 && value != 7443 && value != 17581;
}

bool ParseDirectPort(JsonRef member, uint16_t* port) {
    // A value above the signed range is no port, whatever its low bits say.
    if (!JsonIsInteger(member) || member.node()->kind == JsonKind::Uint64) {
        return false;
    }
    const int64_t value = JsonAsInt(member, 0);
    if (!IsValidDirectPort(value)) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

namespace {

bool RangeHolds(int64_t first, int64_t port) {
    return port >= first && port < first + kDirectMediaPortCount;
}

}  // namespace

std::string MediaPortRange::Spec() const {
    return std::to_string(first) + ":" + std::to_string(first + count - 1);
}

MediaPortRange DirectMediaPorts(const DirectConfig& config) {
    uint32_t first = config.mediaPort;
    if (first == 0) {
        // At the top of the port space the range goes below the Direct port.
        first = config.port + kDirectMediaPortCount < 65536u ? config.port + 1u
                                                             : config.port - kDirectMediaPortCount;
    }
    return {static_cast<uint16_t>(first), kDirectMediaPortCount};
}

platform::Result<void> IsValidDirectMediaPort(int64_t first, uint16_t directPort) {
    if (first < 1024 || first + kDirectMediaPortCount - 1 > 65535) {
        return platform::Error{"The media ports must lie between 1024 and 65535"};
    }
    if (RangeHolds(first, directPort) || RangeHolds(first, 7443) || RangeHolds(first, 17581)) {
        return platform::Error{"The media ports must not include the Direct port, 7443 or 17581"};
    }
    return {};
}

platform::Result<uint16_t> ParseDirectMediaPort(JsonRef member, uint16_t directPort) {
    if (!JsonIsInteger(member) || member.node()->kind == JsonKind::Uint64) {
        return platform::Error{"The media port must be a whole number"};
    }
    const int64_t value = JsonAsInt(member, 0);
    if (platform::Result<void> valid = IsValidDirectMediaPort(value, directPort); !valid) {
        return platform::Error{valid.error()};
    }
    return static_cast<uint16_t>(value);
}

platform::Result<std::string> NewDirectToken() {
    return GeneratePasscode6();
}

}  // namespace marlune

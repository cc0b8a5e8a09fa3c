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
    return config;
}

bool SaveDirectConfig(const DirectConfig& config, std::string* error) {
    return SaveSettings(
        [&config](JsonValue& settings) {
            JsonRef section = JsonSetObject(settings, "directNetwork");
            JsonSetBool(section, "enabled", config.enabled);
            JsonSetInt(section, "port", config.port);
            JsonSetString(section, "token", config.token);
            JsonSetBool(section, "lan", config.lan);
        },
        error);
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

std::string NewDirectToken(std::string* error) {
    return GeneratePasscode6(error);
}

}  // namespace marlune

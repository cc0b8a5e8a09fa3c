#include "core/bridge/bridge_config.h"

#include <mutex>

#include "core/direct/direct_config.h"
#include "core/identity/identity.h"
#include "core/json/json_value.h"
#include "core/settings/settings_store.h"
#include "core/text/text.h"
#include "core/text/utf16.h"

namespace marlune {

#ifndef MARLUNE_RELAY_HOST
#define MARLUNE_RELAY_HOST "relay.marlune.example"
#endif
#ifndef MARLUNE_BRIDGE_ENROLL_TOKEN
#define MARLUNE_BRIDGE_ENROLL_TOKEN ""
#endif

namespace {

std::mutex g_hooksMutex;
std::string g_machineIdPath;
std::string g_enrollTokenOverride;
bool g_enrollTokenOverridden = false;

JsonRef BridgeSection(JsonValue& settings) {
    JsonRef section = JsonGet(settings, "bridge");
    return JsonIsObject(section) ? section : JsonRef();
}

JsonRef EnsureBridgeSection(JsonValue& settings) {
    JsonRef section = JsonGet(settings, "bridge");
    return JsonIsObject(section) ? section : JsonSetObject(settings, "bridge");
}

std::string StoredDeviceKey() {
    JsonValue settings = LoadSettings();
    std::string key = JsonGetString(BridgeSection(settings), "deviceKey", "");
    return IsHexKey(key) ? key : std::string();
}

}  // namespace

std::string DefaultBridgeUrl() {
    return std::string("wss://") + MARLUNE_RELAY_HOST + "/__bridge/agent";
}

std::string DefaultEnrollToken() {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return g_enrollTokenOverridden ? g_enrollTokenOverride
                                   : std::string(MARLUNE_BRIDGE_ENROLL_TOKEN);
}

BridgeConfig LoadBridgeConfig() {
    JsonValue settings = LoadSettings();
    JsonRef section = BridgeSection(settings);
    BridgeConfig config;
    config.enabled = JsonGetBool(section, "enabled", true);
    config.url = JsonGetString(section, "url", DefaultBridgeUrl());
    config.enrollToken = JsonGetString(section, "enrollToken", "");
    config.hidden = JsonGetBool(section, "hidden", false);
    config.caFile = JsonGetString(section, "caFile", "");
    if (config.enrollToken.empty() && JsonGetString(section, "id", "").empty()) {
        config.enrollToken = DefaultEnrollToken();
    }
    return config;
}

platform::Result<void> SaveBridgeConfig(const BridgeConfig& config) {
    if (!StartsWith(config.url, "wss://") && !StartsWith(config.url, "ws://")) {
        return platform::Error{"L'URL del Bridge deve iniziare con wss:// (o ws:// per le prove)."};
    }
    return SaveSettings([&config](JsonValue& settings) {
        JsonRef section = EnsureBridgeSection(settings);
        JsonSetBool(section, "enabled", config.enabled);
        JsonSetString(section, "url", config.url);
        if (config.enrollToken.empty()) {
            JsonRemove(section, "enrollToken");
        } else {
            JsonSetString(section, "enrollToken", config.enrollToken);
        }
        JsonSetBool(section, "hidden", config.hidden);
    });
}

std::string GetDeviceKey() {
    std::string key = StoredDeviceKey();
    if (!key.empty()) {
        return key;
    }
    key = RandomTokenHex();
    if (key.empty()) {
        return {};
    }
    (void)SaveSettings([&key](JsonValue& settings) {
        JsonSetString(EnsureBridgeSection(settings), "deviceKey", key);
    });
    return StoredDeviceKey();
}

std::string MachineFingerprint() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        path = g_machineIdPath.empty() ? "/etc/machine-id" : g_machineIdPath;
    }
    std::string id = ReadWholeFile(path);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) {
        id.pop_back();
    }
    if (id.empty() || id.size() > 255) {
        return {};
    }
    const std::u16string wide = Utf8ToWide(id);
    std::string bytes;
    bytes.reserve(wide.size() * 2);
    for (char16_t unit : wide) {
        bytes.push_back(static_cast<char>(unit & 0xff));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return Sha256Hex(bytes);
}

void BindSettingsToMachine() {
    const std::string fingerprint = MachineFingerprint();
    if (fingerprint.empty()) {
        return;
    }
    JsonValue settings = LoadSettings();
    const std::string stored = JsonGetString(BridgeSection(settings), "machine", "");
    if (stored == fingerprint) {
        return;
    }
    const bool copied = !stored.empty();
    (void)SaveSettings([&](JsonValue& s) {
        JsonRef section = EnsureBridgeSection(s);
        JsonSetString(section, "machine", fingerprint);
        if (copied) {
            JsonRemove(section, "deviceKey");
            JsonRemove(section, "id");
            JsonRemove(section, "publicUrl");
        }
    });
    if (!copied) {
        return;
    }
    DirectConfig direct = LoadDirectConfig();
    if (!direct.token.empty()) {
        if (platform::Result<std::string> code = NewDirectToken()) {
            direct.token = std::move(code).value();
            (void)SaveDirectConfig(direct);
        }
    }
    SaveSessionsFile([](JsonValue& file) { JsonRemove(file, "sessions"); });
}

void SetMachineIdPathForTesting(std::string path) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_machineIdPath = std::move(path);
}

void SetDefaultEnrollTokenForTesting(std::string token) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_enrollTokenOverridden = !token.empty();
    g_enrollTokenOverride = std::move(token);
}

}  // namespace marlune

#include "stream/session/ice_config.h"

#include <arpa/inet.h>

#include <vector>

#include "core/bridge/bridge_status.h"
#include "core/settings/settings_store.h"
#include "core/text/text.h"

namespace marlune {

void BuildIceConfigJson(JsonRef out) {
    JsonValue settings = LoadSettings();
    JsonRef poc = JsonGet(settings, "bridgePoc");
    JsonRef servers = JsonSetArray(out, "iceServers");
    JsonRef entries = JsonGet(poc, "iceServers");
    if (JsonIsArray(entries)) {
        for (size_t i = 0; i < JsonElementCount(entries); i++) {
            AppendIceServer(servers, JsonItemAt(entries, i));
        }
    }
    JsonRef policy = JsonGet(poc, "iceTransportPolicy");
    const bool relay = JsonIsString(policy) && JsonAsString(policy, "") == "relay";
    JsonSetString(out, "iceTransportPolicy", relay ? "relay" : "all");
}

void AppendIceServer(JsonRef array, JsonRef entry) {
    if (!JsonIsObject(entry)) {
        return;
    }
    std::vector<std::string> urls;
    JsonRef given = JsonGet(entry, "urls");
    if (JsonIsString(given)) {
        std::string url = JsonAsString(given, "");
        if (IsIceUrlAllowed(url)) {
            urls.push_back(std::move(url));
        }
    } else if (JsonIsArray(given)) {
        for (size_t i = 0; i < JsonElementCount(given); i++) {
            JsonRef item = JsonItemAt(given, i);
            if (JsonIsString(item) && IsIceUrlAllowed(JsonAsString(item, ""))) {
                urls.push_back(JsonAsString(item, ""));
            }
        }
    }
    if (urls.empty()) {
        return;
    }
    JsonRef server = JsonPushObject(array);
    JsonRef list = JsonSetArray(server, "urls");
    for (std::string& url : urls) {
        JsonPushString(list, std::move(url));
    }
    for (const char* key : {"username", "credential"}) {
        JsonRef value = JsonGet(entry, key);
        if (JsonIsString(value) && !JsonAsString(value, "").empty()) {
            JsonSetString(server, key, JsonAsString(value, ""));
        }
    }
}

bool IsIceUrlAllowed(std::string_view url) {
    return StartsWith(url, "turn:") || StartsWith(url, "turns:") || StartsWith(url, "stun:");
}

bool IsPublicIpv4(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    in_addr address{};
    if (inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) {
        return false;
    }
    const uint32_t a = ntohl(address.s_addr);
    const uint32_t o1 = a >> 24;
    const uint32_t o2 = (a >> 16) & 0xFF;
    const bool thisNetwork = a <= 0x00FFFFFFu;
    const bool multicastAndAbove = a >= 0xE0000000u;
    const bool linkLocal = o1 == 169 && o2 == 254;
    const bool private172 = o1 == 172 && (o2 & 0xF0) == 0x10;
    const bool private192 = o1 == 192 && o2 == 168;
    const bool sharedCgnat = o1 == 100 && (o2 & 0xC0) == 0x40;
    return !(thisNetwork || o1 == 10 || o1 == 127 || multicastAndAbove || linkLocal || private172 ||
             private192 || sharedCgnat);
}

std::string PublicAddressForAnswer() {
    std::string relay = GetBridgePublicIp();
    if (IsPublicIpv4(relay)) {
        return relay;
    }
    JsonValue settings = LoadSettings();
    std::string configured = JsonGetString(JsonGet(settings, "bridgePoc"), "publicIp", "");
    return IsPublicIpv4(configured) ? configured : std::string();
}

}  // namespace marlune

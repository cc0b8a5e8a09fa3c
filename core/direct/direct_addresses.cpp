#include "core/direct/direct_addresses.h"

#include <stdio.h>

#include <algorithm>

#include "core/access/credential_store.h"
#include "core/bridge/bridge_status.h"
#include "core/text/text.h"

namespace marlune {

namespace {

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

bool IsLanType(uint32_t ifType) {
    return ifType == platform::kIfTypeEthernet || ifType == platform::kIfTypeWifi;
}

}  // namespace

std::optional<std::array<int, 4>> ParseIPv4(std::string_view text) {
    const std::string s(text);
    std::array<int, 4> o{};
    char extra = 0;
    if (sscanf(s.c_str(), "%d.%d.%d.%d%c", &o[0], &o[1], &o[2], &o[3], &extra) != 4) {
        return std::nullopt;
    }
    for (int v : o) {
        if (v < 0 || v > 255) {
            return std::nullopt;
        }
    }
    return o;
}

std::string ClassifyInterface(std::string_view address, std::string_view adapterName,
                              uint32_t ifType) {
    const std::string lower = ToLowerAscii(adapterName);
    const bool vpn = ifType == platform::kIfTypeTunnel || Contains(lower, "tailscale") ||
                     Contains(lower, "wireguard") || Contains(lower, "zerotier") ||
                     Contains(lower, "vpn") || StartsWith(lower, "utun") ||
                     StartsWith(lower, "wg") || StartsWith(lower, "zt");
    if (std::optional<std::array<int, 4>> ip = ParseIPv4(address)) {
        const int a = (*ip)[0];
        const int b = (*ip)[1];
        if ((a == 100 && b >= 64 && b <= 127) || vpn) {
            return "VPN";
        }
        if (a == 192 && b == 168) {
            return "LAN";
        }
        if (a == 10 || (a == 172 && b >= 16 && b <= 31)) {
            return IsLanType(ifType) ? "LAN" : "Private";
        }
    }
    return adapterName.empty() ? std::string("Network") : std::string(adapterName);
}

int DirectLabelRank(std::string_view label, uint32_t ifType) {
    if (StartsWith(label, "LAN")) {
        return IsLanType(ifType) ? 0 : 1;
    }
    if (StartsWith(label, "VPN")) {
        return 2;
    }
    if (StartsWith(label, "Private")) {
        return 3;
    }
    return 4;
}

std::vector<DirectAddress> DirectAddressesFrom(
    const std::vector<platform::NetworkAdapter>& adapters) {
    std::vector<DirectAddress> list;
    for (const platform::NetworkAdapter& adapter : adapters) {
        if (!adapter.up || adapter.ifType == platform::kIfTypeSoftwareLoopback) {
            continue;
        }
        for (const std::string& address : adapter.ipv4) {
            std::optional<std::array<int, 4>> ip = ParseIPv4(address);
            if (StartsWith(address, "127.") || StartsWith(address, "169.254.") ||
                (ip && (*ip)[0] == 198 && ((*ip)[1] == 18 || (*ip)[1] == 19))) {
                continue;
            }
            if (std::any_of(list.begin(), list.end(),
                            [&address](const DirectAddress& d) { return d.address == address; })) {
                continue;
            }
            DirectAddress entry;
            const std::string cls = ClassifyInterface(address, adapter.name, adapter.ifType);
            entry.interface = adapter.name.empty() ? address : adapter.name;
            entry.address = address;
            entry.label = cls + " \xc2\xb7 " + address;
            entry.rank = DirectLabelRank(entry.label, adapter.ifType);
            list.push_back(std::move(entry));
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const DirectAddress& x, const DirectAddress& y) {
        if (x.rank != y.rank)
            return x.rank < y.rank;
        if (x.interface != y.interface)
            return x.interface < y.interface;
        return x.address < y.address;
    });
    return list;
}

std::vector<DirectAddress> EnumerateDirectAddresses() {
    std::optional<std::vector<platform::NetworkAdapter>> adapters =
        platform::EnumerateIpv4Adapters();
    return adapters ? DirectAddressesFrom(*adapters) : std::vector<DirectAddress>{};
}

std::string HostWithoutPort(std::string_view hostHeader) {
    if (hostHeader.empty()) {
        return {};
    }
    if (hostHeader.front() == '[') {
        const size_t close = hostHeader.find(']');
        return std::string(close == std::string_view::npos ? hostHeader
                                                           : hostHeader.substr(1, close - 1));
    }
    const size_t colon = hostHeader.rfind(':');
    return std::string(colon == std::string_view::npos ? hostHeader : hostHeader.substr(0, colon));
}

std::string SelectDirectHostAddressFrom(const std::vector<DirectAddress>& list,
                                        std::string_view hostHeader,
                                        std::string_view clientAddress) {
    if (list.empty()) {
        return {};
    }
    if (!hostHeader.empty()) {
        const std::string host = HostWithoutPort(hostHeader);
        for (const DirectAddress& d : list) {
            if (d.address == host) {
                return d.address;
            }
        }
    }
    if (std::optional<std::array<int, 4>> ip = ParseIPv4(clientAddress)) {
        const std::string net16 = std::to_string((*ip)[0]) + "." + std::to_string((*ip)[1]) + ".";
        const std::string net24 = net16 + std::to_string((*ip)[2]) + ".";
        for (const std::string& prefix : {net24, net16}) {
            for (const DirectAddress& d : list) {
                if (StartsWith(d.address, prefix.c_str())) {
                    return d.address;
                }
            }
        }
    }
    return list.front().address;
}

std::string SelectDirectHostAddress(std::string_view hostHeader, std::string_view clientAddress) {
    return SelectDirectHostAddressFrom(EnumerateDirectAddresses(), hostHeader, clientAddress);
}

std::string DirectUrl(std::string_view address, uint16_t port) {
    return "http://" + std::string(address) + ":" + std::to_string(port);
}

std::string DirectShareUrl(std::string_view address, uint16_t port, std::string_view token) {
    return DirectUrl(address, port) + "/?token=" + std::string(token);
}

std::string GroupDeviceId(std::string_view id) {
    std::string out;
    for (size_t i = 0; i < id.size(); ++i) {
        if (i > 0 && (id.size() - i) % 3 == 0) {
            out.push_back(' ');
        }
        out.push_back(id[i]);
    }
    return out;
}

void DirectStatusJson(JsonRef target, const DirectConfig& config, const std::string& error,
                      bool full) {
    JsonSetBool(target, "enabled", config.enabled);
    JsonSetInt(target, "port", config.port);
    JsonSetBool(target, "lan", config.lan);
    JsonRef addresses = JsonSetArray(target, "addresses");
    std::vector<std::string> shareUrls;
    const bool withShare = full && !config.token.empty();
    std::string id, publicUrl;
    if (config.enabled && BridgeTicketIdentity(&id, &publicUrl)) {
        JsonRef entry = JsonPushObject(addresses);
        JsonSetString(entry, "interface", "bridge");
        JsonSetString(entry, "address", id);
        JsonSetString(entry, "label", "Internet \xc2\xb7 ID " + GroupDeviceId(id));
        JsonSetString(entry, "url", publicUrl);
        if (withShare) {
            shareUrls.push_back(publicUrl + "?token=" + config.token);
            JsonSetString(entry, "shareUrl", shareUrls.back());
        }
    }
    if (config.lan) {
        for (const DirectAddress& d : EnumerateDirectAddresses()) {
            JsonRef entry = JsonPushObject(addresses);
            JsonSetString(entry, "interface", d.interface);
            JsonSetString(entry, "address", d.address);
            JsonSetString(entry, "label", d.label);
            JsonSetString(entry, "url", DirectUrl(d.address, config.port));
            if (withShare) {
                shareUrls.push_back(DirectShareUrl(d.address, config.port, config.token));
                JsonSetString(entry, "shareUrl", shareUrls.back());
            }
        }
    }
    // Without an error of the caller's, a damaged settings file that keeps
    // every login out is what the user must hear about.
    const std::string shown = error.empty() ? CredentialsProblem() : error;
    if (!shown.empty()) {
        JsonSetString(target, "error", shown);
    }
    if (full) {
        JsonSetBool(target, "passwordSet", HasAccessPassword());
        if (!config.token.empty()) {
            JsonSetString(target, "token", config.token);
            JsonRef urls = JsonSetArray(target, "urls");
            for (std::string& url : shareUrls) {
                JsonPushString(urls, std::move(url));
            }
        }
    }
}

JsonValue DirectStatusObject(const DirectConfig& config, const std::string& error) {
    JsonValue object = JsonMakeObject();
    DirectStatusJson(object, config, error, true);
    return object;
}

}  // namespace marlune

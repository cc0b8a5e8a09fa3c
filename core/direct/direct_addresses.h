#pragma once
// The IPv4 addresses under which this PC can be reached for Direct access,
// with a label and a rank for each, the URLs built from them, and the Direct
// status object.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/direct/direct_config.h"
#include "core/json/json_value.h"
#include "platform/netif/network_adapters.h"

namespace marlune {

struct DirectAddress {
    std::string interface;  // the adapter's name, or the address
    std::string address;
    std::string label;  // class + " · " + address
    int rank = 4;
};

std::optional<std::array<int, 4>> ParseIPv4(std::string_view text);
// "VPN", "LAN", "Private", or the adapter's name ("Network" without one).
std::string ClassifyInterface(std::string_view address, std::string_view adapterName,
                              uint32_t ifType);
// 0 wired or Wi-Fi LAN, 1 other LAN, 2 VPN, 3 private, 4 anything else.
int DirectLabelRank(std::string_view label, uint32_t ifType);

// The list from these adapters: running, not loopback, no loopback,
// link-local or benchmark addresses, each address once, best rank first.
std::vector<DirectAddress> DirectAddressesFrom(
    const std::vector<platform::NetworkAdapter>& adapters);
// The same from the machine's adapters at this moment.
std::vector<DirectAddress> EnumerateDirectAddresses();

std::string HostWithoutPort(std::string_view hostHeader);
// The listed address the browser used, else one in the client's /24, then
// /16, else the best-ranked one; empty without addresses.
std::string SelectDirectHostAddress(std::string_view hostHeader, std::string_view clientAddress);
std::string SelectDirectHostAddressFrom(const std::vector<DirectAddress>& list,
                                        std::string_view hostHeader,
                                        std::string_view clientAddress);

std::string DirectUrl(std::string_view address, uint16_t port);
std::string DirectShareUrl(std::string_view address, uint16_t port, std::string_view token);

// The full form adds the share URLs, the code and whether a password is set.
void DirectStatusJson(JsonRef target, const DirectConfig& config, const std::string& error,
                      bool full);
JsonValue DirectStatusObject(const DirectConfig& config, const std::string& error);
// The relay's device id in groups of three digits from the right.
std::string GroupDeviceId(std::string_view id);

}  // namespace marlune

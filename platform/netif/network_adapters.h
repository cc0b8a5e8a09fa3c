#pragma once
// The machine's network adapters with their IPv4 addresses: getifaddrs for
// names, flags and addresses, sysfs for the kind of each adapter, given as
// the IANA interface type numbers the callers classify by.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marlune::platform {

constexpr uint32_t kIfTypeOther = 1;
constexpr uint32_t kIfTypeEthernet = 6;
constexpr uint32_t kIfTypeSoftwareLoopback = 24;
constexpr uint32_t kIfTypeWifi = 71;
constexpr uint32_t kIfTypeTunnel = 131;

struct NetworkAdapter {
    std::string name;
    uint32_t ifType = kIfTypeOther;
    bool up = false;                // administratively up and running
    std::vector<std::string> ipv4;  // dotted, in the kernel's order
};

// Adapters in the kernel's order; nothing when the list cannot be read.
std::optional<std::vector<NetworkAdapter>> EnumerateIpv4Adapters();

// The interface type from the adapter's sysfs folder (<root>/<name>): its
// ARP hardware type, and a wireless sub-folder for Wi-Fi.
uint32_t InterfaceTypeFromSysfs(const std::string& sysfsRoot, const std::string& name);

}  // namespace marlune::platform

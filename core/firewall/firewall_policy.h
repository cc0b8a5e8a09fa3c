#pragma once
// The rules of the firewall manager that the machine runs, as the firewall
// rules of the host see them. Linux firewalls filter ports, not programs: the
// host's rules open its Direct port, and a rule's local ports stand where the
// other system names the program.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marlune {

enum FirewallDirection : int { kFirewallInbound = 1, kFirewallOutbound = 2, kFirewallRouted = 3 };
// Allow and block carry the other system's numbers; a rate-limited allow is
// neither.
enum FirewallAction : int { kFirewallBlock = 0, kFirewallAllow = 1, kFirewallLimit = 2 };

inline constexpr int kProtocolTcp = 6;
inline constexpr int kProtocolUdp = 17;
inline constexpr int kProtocolAny = 256;
// Domain, private and public; a rule made here has every profile.
inline constexpr uint32_t kFirewallProfilesNeeded = 0x7;
inline constexpr uint32_t kFirewallAllProfiles = 0x7fffffff;

struct FirewallRule {
    std::string name;  // empty for a rule without one
    bool enabled = true;
    int direction = kFirewallInbound;
    int action = kFirewallAllow;
    int protocol = kProtocolAny;
    uint32_t profiles = kFirewallAllProfiles;
    // Empty or "*" mean any.
    std::string localPorts;
    std::string remotePorts;
    std::string localAddresses;
    std::string remoteAddresses;
    std::string interfaces;  // an interface the rule is bound to; empty for none
    // The manager's own spelling of the rule, by which it is removed and
    // reported.
    std::string spec;
};

class FirewallPolicy {
  public:
    virtual ~FirewallPolicy() = default;
    // Every rule; false when they cannot be read.
    virtual bool Rules(std::vector<FirewallRule>* out) = 0;
    // The first rule of that name (letter case ignored).
    virtual bool Item(std::string_view name, FirewallRule* rule) = 0;
    virtual bool Remove(const FirewallRule& rule) = 0;
    virtual bool Add(const FirewallRule& rule) = 0;
};

// The manager that runs here (an active ufw); null when none does.
std::unique_ptr<FirewallPolicy> OpenFirewallPolicy();

}  // namespace marlune

#pragma once
// The host's firewall rules: exactly one correct inbound allow rule for TCP
// and one for UDP on the Direct port, one for UDP on the viewers' media
// ports, the rule of an older layout removed,
// and on uninstall all of them removed. An administrator's own block rules
// for the port are never touched; they are reported to the caller.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/direct/direct_config.h"
#include "core/firewall/firewall_policy.h"

namespace marlune {

// Rule names, compared ignoring letter case.
inline constexpr char kFirewallOldRuleName[] = "Marlune";
inline constexpr char kFirewallUdpRuleName[] = "Marlune (UDP)";
inline constexpr char kFirewallTcpRuleName[] = "Marlune (TCP)";
inline constexpr char kFirewallMediaRuleName[] = "Marlune (media)";
// Rules of one name removed at most, per pass.
inline constexpr int kFirewallMaxRemovals = 16;

// The rule is enabled, inbound, allows the protocol on those local ports
// alone ("7444" or "7445:7452"), for every profile, from anywhere and on
// every interface.
bool FirewallRuleMatches(const FirewallRule& rule, const std::string& ports, int protocol);

class FirewallRules {
  public:
    using PolicyOpener = std::function<std::unique_ptr<FirewallPolicy>()>;
    FirewallRules(PolicyOpener open, std::function<bool()> elevated);

    // True when the three rules are in place afterwards. blocking, when
    // given, receives the manager's text of every enabled inbound block rule
    // that covers the Direct port.
    bool Ensure(uint16_t port, const MediaPortRange& media, std::vector<std::string>* blocking);
    // True when the rules could be reached; the removals are best effort.
    bool Remove();

  private:
    PolicyOpener open_;
    std::function<bool()> elevated_;
};

// The system's firewall with the process's own elevation. Port 0 means the
// configured Direct port; the media range is the configured one for it.
bool EnsureFirewallRules(uint16_t port = 0, std::vector<std::string>* blockingRules = nullptr);
bool RemoveFirewallRules();

}  // namespace marlune

#include "core/firewall/firewall_rules.h"

#include <cstdlib>

#include "core/direct/direct_config.h"
#include "core/filesystem/process_helpers.h"
#include "core/text/text.h"

namespace marlune {

namespace {

bool SameName(std::string_view a, std::string_view b) {
    return ToLowerAscii(a) == ToLowerAscii(b);
}

bool AnyValue(const std::string& value) {
    return value.empty() || value == "*";
}

// A port list such as "80,7000:7999" (ranges with ':' or '-') includes the port.
bool PortsCover(const std::string& ports, uint16_t port) {
    if (AnyValue(ports))
        return true;
    size_t start = 0;
    while (start <= ports.size()) {
        size_t end = ports.find(',', start);
        if (end == std::string::npos)
            end = ports.size();
        const std::string item = ports.substr(start, end - start);
        const size_t dash = item.find_first_of(":-");
        char* rest = nullptr;
        const long low = std::strtol(item.c_str(), &rest, 10);
        const long high =
            dash == std::string::npos ? low : std::strtol(item.c_str() + dash + 1, nullptr, 10);
        if (rest != item.c_str() && port >= low && port <= high)
            return true;
        start = end + 1;
    }
    return false;
}

bool BlocksPort(const FirewallRule& rule, uint16_t port) {
    return rule.enabled && rule.direction == kFirewallInbound && rule.action == kFirewallBlock &&
           (rule.protocol == kProtocolAny || rule.protocol == kProtocolTcp ||
            rule.protocol == kProtocolUdp) &&
           PortsCover(rule.localPorts, port);
}

void RemoveRulesNamed(FirewallPolicy& policy, std::string_view name) {
    for (int i = 0; i < kFirewallMaxRemovals; ++i) {
        FirewallRule rule;
        if (!policy.Item(name, &rule) || !policy.Remove(rule))
            return;
    }
}

FirewallRule RuleToAdd(const char* name, int protocol, const std::string& ports) {
    FirewallRule rule;
    rule.name = name;
    rule.protocol = protocol;
    rule.localPorts = ports;
    return rule;
}

// Counts of the rules of one of the host's names.
struct NamedCount {
    const char* name;
    int protocol;
    std::string ports;
    int seen = 0;
    int good = 0;
};

}  // namespace

bool FirewallRuleMatches(const FirewallRule& rule, const std::string& ports, int protocol) {
    return rule.enabled && rule.direction == kFirewallInbound && rule.action == kFirewallAllow &&
           rule.protocol == protocol &&
           (rule.profiles & kFirewallProfilesNeeded) == kFirewallProfilesNeeded &&
           rule.localPorts == ports && AnyValue(rule.remotePorts) &&
           AnyValue(rule.localAddresses) && AnyValue(rule.remoteAddresses) &&
           rule.interfaces.empty();
}

FirewallRules::FirewallRules(PolicyOpener open, std::function<bool()> elevated)
    : open_(std::move(open)), elevated_(std::move(elevated)) {}

bool FirewallRules::Ensure(uint16_t port, const MediaPortRange& media,
                           std::vector<std::string>* blocking) {
    if (!elevated_())
        return false;
    std::unique_ptr<FirewallPolicy> policy = port != 0 && media.count != 0 ? open_() : nullptr;
    if (!policy)
        return false;
    const std::string direct = std::to_string(port);
    NamedCount counts[] = {{kFirewallUdpRuleName, kProtocolUdp, direct},
                           {kFirewallTcpRuleName, kProtocolTcp, direct},
                           {kFirewallMediaRuleName, kProtocolUdp, media.Spec()}};
    bool oldLayout = false;
    // When the rules cannot be read none is counted, so both are made anew.
    std::vector<FirewallRule> rules;
    if (!policy->Rules(&rules))
        rules.clear();
    for (const auto& rule : rules) {
        bool ours = false;
        if (!rule.name.empty()) {
            if (SameName(rule.name, kFirewallOldRuleName)) {
                oldLayout = ours = true;
            }
            for (auto& c : counts) {
                if (SameName(rule.name, c.name)) {
                    ours = true;
                    ++c.seen;
                    if (FirewallRuleMatches(rule, c.ports, c.protocol))
                        ++c.good;
                }
            }
        }
        if (!ours && blocking && BlocksPort(rule, port))
            blocking->push_back(rule.spec.empty() ? rule.name : rule.spec);
    }
    if (oldLayout)
        RemoveRulesNamed(*policy, kFirewallOldRuleName);
    bool ok = true;
    for (const auto& c : counts) {
        if (c.seen == 1 && c.good == 1)
            continue;
        RemoveRulesNamed(*policy, c.name);
        ok = policy->Add(RuleToAdd(c.name, c.protocol, c.ports)) && ok;
    }
    return ok;
}

bool FirewallRules::Remove() {
    if (!elevated_())
        return false;
    std::unique_ptr<FirewallPolicy> policy = open_();
    if (!policy)
        return false;
    for (const char* name :
         {kFirewallOldRuleName, kFirewallUdpRuleName, kFirewallTcpRuleName, kFirewallMediaRuleName})
        RemoveRulesNamed(*policy, name);
    return true;
}

bool EnsureFirewallRules(uint16_t port, std::vector<std::string>* blockingRules) {
    DirectConfig config = LoadDirectConfig();
    if (port != 0 && port != config.port) {
        // The range follows the port the listener moves to, unless it is set.
        config.port = port;
        if (!IsValidDirectMediaPort(config.mediaPort, port))
            config.mediaPort = 0;
    }
    return FirewallRules(OpenFirewallPolicy, IsProcessElevated)
        .Ensure(config.port, DirectMediaPorts(config), blockingRules);
}

bool RemoveFirewallRules() {
    return FirewallRules(OpenFirewallPolicy, IsProcessElevated).Remove();
}

}  // namespace marlune

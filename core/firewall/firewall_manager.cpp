#include "core/firewall/firewall_policy.h"
#include "core/firewall/ufw_policy.h"

namespace marlune {

std::unique_ptr<FirewallPolicy> OpenFirewallPolicy() {
    return UfwPolicy::OpenIfActive();
}

}  // namespace marlune

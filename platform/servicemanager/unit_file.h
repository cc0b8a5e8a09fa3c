#pragma once
// The texts this layer gives systemd and polkit: a service's unit file and
// the rule that lets one account start and stop one unit. Kept apart from
// the bus code so that their escaping can be checked on its own.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/servicemanager/service_manager.h"

namespace marlune::platform {

// Null when a text cannot be put in a unit file as it is (a line break or
// another control character, or an empty command line).
std::optional<std::string> UnitFileText(const ServiceConfig& config);

// Reads back what UnitFileText wrote; false when the text is not one of ours.
bool ParseUnitFile(std::string_view text, ServiceConfig& out);

// A polkit rule granting "start" and "stop" of the unit to the account, and
// nothing else to anyone. polkit names a subject by its account name, so the
// rule names the account as it is called when the rule is written.
std::string PolkitRuleText(std::string_view unit, std::string_view userName, uid_t uid);

}  // namespace marlune::platform

#pragma once
// Runs the role the command line chose and gives its exit code.

#include "apps/role_dispatch.h"

namespace marlune {

// The exit code of a role whose code this build does not hold yet.
constexpr int kExitRoleNotBuilt = 2;

int RunRole(const RoleChoice& choice);

}  // namespace marlune

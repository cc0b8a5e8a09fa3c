#pragma once
// The host role: one host per Windows session (here: login session), held
// by the per-session host mutex, ended by the service's stop event, by
// SIGINT or SIGTERM, or (for the session service's host) when the user's
// tray has been gone for about 6 s.

#include "service/main/host_exit.h"

namespace marlune {

constexpr int kExitHostFailed = 1;

// sessionHost: "--host --session", the temporary session service's child.
int RunHostRole(bool sessionHost);

}  // namespace marlune

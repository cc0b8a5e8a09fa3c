#pragma once
// The host role: one host per Windows session (here: login session), held
// by the per-session host mutex, ended by the service's stop event, by
// SIGINT or SIGTERM, or (for the session service's host) when the user's
// tray has been gone for about 6 s.

namespace marlune {

constexpr int kExitHostFailed = 1;
// The session service reads it as "the user's tray has gone; do not start
// the host again". An exit status keeps its low 8 bits (80).
constexpr int kExitTrayGone = 336;

// A host's state and named objects may be put elsewhere than the system's
// folders (tests, and a second host beside an installed one):
// MARLUNE_STATE_DIR holds the machine and user data, MARLUNE_RUNTIME_DIR the
// named objects. The console follows them to find that host.
void ApplyStateEnvironment();

// sessionHost: "--host --session", the temporary session service's child.
int RunHostRole(bool sessionHost);

}  // namespace marlune

#pragma once
// Where a host keeps its state and named objects, and its loopback port,
// when the environment says (tests, and a second host beside an installed
// one): MARLUNE_STATE_DIR, MARLUNE_RUNTIME_DIR, MARLUNE_API_PORT. The host
// role and the tray's own host read it alike.

#include "host/main/host_main.h"

namespace marlune {

HostOptions HostOptionsFromEnvironment();

// The state and runtime folders alone: what the console follows to find a
// host run that way.
void ApplyHostFolders();

}  // namespace marlune

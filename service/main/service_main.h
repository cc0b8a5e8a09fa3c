#pragma once
// The service itself ("--service" for "Marlune", "--service-session" for
// "MarluneSession"): a systemd notify service that keeps a host child on the
// PC's graphical session and types Ctrl+Alt+Del when a host asks.

#include "service/main/service_loops.h"

namespace marlune {

// 1 when systemd did not start this process as its notify service (run from
// a console, say); otherwise the service runs until it is stopped and the
// result is 0.
int RunServiceDispatcher(bool sessionMode);

// The body between "starting" and "stopped", with the stop and
// session-change events of the caller: it makes the Ctrl+Alt+Del request
// event, reports running, runs a loop and reports stopped. The result is
// the service's exit code (an errno when the request event could not be
// made).
int RunServiceBody(bool sessionMode, ServiceEvents& events);

}  // namespace marlune

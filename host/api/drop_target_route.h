#pragma once
// GET and POST /api/drop-target: what lies under a drop point of a display
// (the desktop, a file manager's folder, another program, or Downloads).
// Only POST grants a folder under the point as an upload destination: a
// GET changes nothing, as any page the local user opens can send one.

#include <string>

#include "host/api/host_state.h"
#include "core/http/http_server.h"

namespace marlune {

// The desktop rectangle of the display with that id; else of the primary
// display, of the first one, or the virtual screen when there is none.
DisplayRect DisplayRectFor(HostState& state, const std::string& displayId);

void HandleDropTargetRoute(HostState& state, HttpRequest& request, HttpResponse& response);

}  // namespace marlune

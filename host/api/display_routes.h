#pragma once
// The display management routes: add the virtual display (installing its
// driver on an elevated host), remove it, list a display's modes and change
// one temporarily or put it back. Afterwards every viewer whose display
// went away or moved is told; a viewer whose display went away is ended.

#include <functional>

#include "host/api/host_state.h"
#include "core/http/http_server.h"

namespace marlune {

// The id that names the first virtual display in a route.
inline constexpr char kVirtualDisplayRouteId[] = "virtual";

// POST /api/displays, DELETE /api/displays/{id}, GET (and HEAD)
// /api/displays/{id}/modes and POST /api/displays/{id}/mode, in that order.
// displayManagement tells whether displays may be changed (not in a Remote
// Desktop seat); without it every route answers 404.
void RegisterDisplayRoutes(HttpServer& server, bool direct, HostState& state,
                           std::function<bool()> displayManagement);

void HandleCreateVirtualDisplay(HostState& state, bool managed, HttpRequest& request,
                                HttpResponse& response);
void HandleRemoveVirtualDisplay(HostState& state, bool managed, HttpRequest& request,
                                HttpResponse& response);
void HandleDisplayModes(HostState& state, bool managed, bool direct, HttpRequest& request,
                        HttpResponse& response);

}  // namespace marlune

#pragma once
// The routes with which the PC's own user changes the host's network
// settings, on the loopback server only: preferences, the number of
// connected viewers, user activity for the relay, the relay settings and the
// Direct settings.

#include "host/api/host_context.h"
#include "core/http/http_server.h"

namespace marlune {

void RegisterLocalRoutes(HttpServer& server, HostContext& host);

// The route handlers (the caller has checked the request is local).
void HandleSettingsRoute(HttpRequest& request, HttpResponse& response);
void HandleConnectionsRoute(HostContext& host, HttpResponse& response);
void HandleBridgeRoute(HostContext& host, HttpRequest& request, HttpResponse& response);
void HandleDirectRoute(HostContext& host, HttpRequest& request, HttpResponse& response);

}  // namespace marlune

#pragma once
// What a client learns about this host: the device object, the full status
// that the browser client, tray and panel poll, the ICE servers, the update
// state with check and install, the index page with the status already in
// it, and the application icon. RegisterDeviceRoutes puts them, and the
// session routes, on each server the host runs.

#include <string>
#include <string_view>

#include "host/api/host_context.h"
#include "core/http/http_server.h"
#include "core/json/json_value.h"

namespace marlune {

void RegisterDeviceRoutes(HttpServer& server, bool direct, HostContext& host);

// The request reached the loopback listener and passes its local check.
bool IsLocalApiRequest(const HttpRequest& request, bool direct);

// The status object of this request. A Direct client sees only the viewer
// sessions it created; a local one sees all of them.
JsonValue BuildStatusJson(HostContext& host, const HttpRequest& request, bool direct);

// "<" ">" "&" U+2028 U+2029 as \u escapes, so that JSON may stand inside a
// script element.
std::string EscapeJsonForScript(std::string_view json);

// "/", "/index.html" and "/display/{id}": the embedded index page, carrying
// the status for a client that may see it.
void ServeIndexPage(HostContext& host, bool direct, HttpRequest& request, HttpResponse& response);

}  // namespace marlune

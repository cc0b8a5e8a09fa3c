#pragma once
// The viewer-session routes: POST /api/offer makes a viewer session and
// records it in the session table; /api/sessions/{session}/... reads its
// statistics, changes frame rate, bitrate and pointer, switches display,
// renegotiates or toggles sound, takes the controls and ends it. Requests
// for a session must come from the client that made it (its address and
// its login), else they are answered exactly as for an unknown session.

#include <string>

#include "core/http/http_server.h"
#include "core/json/json_value.h"
#include "host/api/host_state.h"
#include "platform/errors/result.h"

namespace marlune {

// The default and the ceiling of a viewer's bitrate limit in Mb/s.
constexpr int kDefaultMaxBitrateMbps = 50;

// Registers every route of the session family on the server, in their
// fixed order; direct tells whether it is a Direct listener (the only kind
// that takes offers).
void RegisterSessionRoutes(HttpServer& server, bool direct, HostState& state);

// 30, 60, 90 or 120 as a JSON integer; else "Unsupported frame rate".
platform::Result<int> ParseFrameRate(JsonRef member);
// The object's "maxBitrateMbps" in bits per second: absent or null gives
// 50 Mb/s, an integer is held to 1..50 Mb/s; anything else gives "Expected
// an integer bitrate limit".
platform::Result<int> ParseMaxBitrate(JsonRef body);

// Route handlers, registered by RegisterSessionRoutes.
void HandleOfferRoute(HostState& state, bool direct, HttpRequest& request, HttpResponse& response);
void HandleSessionRoute(HostState& state, bool direct, HttpRequest& request,
                        HttpResponse& response);

}  // namespace marlune

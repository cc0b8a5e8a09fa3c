#pragma once

// The JSON answers the browser client relies on, and request helpers that
// need more than the raw request record.

#include <string>

#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "core/json/json_value.h"

namespace marlune {

// Compact JSON body (an empty handle gives {}) with Content-Type
// application/json.
void SendJson(HttpResponse& response, const JsonValue& value, int status = 200);
void SendJson(HttpResponse& response, JsonRef value, int status = 200);
// {"error": message}
void SendJsonError(HttpResponse& response, const std::string& message, int status);
// {"error": message, "authRequired": true[, "code": code]}
void SendAuthError(HttpResponse& response, const std::string& message, int status,
                   const std::string& code);
// 401 asking for the device PIN (kind 1), the access password (kind 2) or a
// console ticket (any other kind).
void SendAuthRequired(HttpResponse& response, int kind);
// 429 with Retry-After after too many wrong attempts.
void SendLockedOut(HttpResponse& response, long long seconds);

// The request body as JSON; empty on an empty or invalid body.
JsonValue ParseJsonBody(const HttpRequest& request);

// The last address of X-Forwarded-For, trimmed; empty without the header.
std::string ForwardedFor(const HttpRequest& request);

// Whether a loopback connection is one the relay client opened for a relayed
// stream. The relay client registers its check; without one no connection is
// relayed.
using RelayConnectionCheck = bool (*)(const std::string& address, int port);
void SetRelayConnectionCheck(RelayConnectionCheck check);
// A connection from 127.0.0.1 whose port the registered check names.
bool IsRelayedConnection(const std::string& address, int port);

// The client's address: the forwarded address for a relayed request, else
// the peer address ("unknown" when there is none).
std::string ClientAddress(const HttpRequest& request);

}  // namespace marlune

#pragma once
// The gates every request passes before its route: the loopback gate (local,
// same-origin requests only) and the Direct gate (console-ticket login, then
// a login session completed by the PIN or the access password), with the
// body admission rules both end with, the "lv_direct" cookie and the
// POST /api/auth route.

#include <string>

#include "core/access/credential_store.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"

namespace marlune {

// The loopback server's expected Host ("127.0.0.1:" + port) and the API
// token the front-ends send in X-Marlune-Token (empty: every request is
// refused).
void ConfigureLoopbackGate(int port, std::string apiToken);

bool IsLocalRequest(const HttpRequest& request);
int LoopbackGate(HttpRequest& request, HttpResponse& response);
int DirectGate(HttpRequest& request, HttpResponse& response);
bool CheckBodyAdmission(const HttpRequest& request, HttpResponse& response);
// POST /api/auth on the Direct server.
void HandleAuth(HttpRequest& request, HttpResponse& response);

std::string DirectCookie(const HttpRequest& request);
SessionAccess CookieAccess(const HttpRequest& request);
bool HasDirectSession(const HttpRequest& request);
// "lv_direct=<token>; HttpOnly; SameSite=Lax; Path=/"
std::string DirectSetCookie(const std::string& token);
// The request path when it is a plain local path, else "/".
std::string SafeRedirectPath(const std::string& path);

}  // namespace marlune

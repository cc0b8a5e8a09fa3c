#pragma once

#include <functional>
#include <string>

#include "core/http/http_body.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"

namespace marlune {

using HttpHandler = std::function<void(HttpRequest& request, HttpResponse& response)>;
using HttpStreamHandler =
    std::function<void(HttpRequest& request, HttpResponse& response, const BodyReader& body)>;
// Runs after the head is parsed, before routing and body reading: 1 lets the
// request go on; anything else sends the response the gate filled in.
using RequestGate = std::function<int(HttpRequest& request, HttpResponse& response)>;

struct HttpRoute {
    std::string method;
    std::string pattern;
    HttpHandler handler;
    HttpStreamHandler streamHandler;
};

// A pattern is a literal path or holds one {placeholder} matching a
// non-empty run without slashes ({session}: hex digits and '-' only). On a
// match the placeholder's text goes to param.
bool RouteMatches(const std::string& pattern, const std::string& path, std::string& param);

}  // namespace marlune

#pragma once
// Answers the API routes share beside those of the HTTP layer.

#include <string>

#include "core/http/http_response.h"

namespace marlune {

// 200 with the body "{}": an action that has no data to return.
void SendEmptyObject(HttpResponse& response);
// {"error": message, "code": code} with the status; code is what the
// client reacts to.
void SendCodedError(HttpResponse& response, const std::string& message, const std::string& code,
                    int status);

}  // namespace marlune

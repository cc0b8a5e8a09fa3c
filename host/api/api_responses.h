#pragma once
// Answers the API routes share beside those of the HTTP layer.

#include <string>

#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "core/json/json_value.h"

namespace marlune {

// 200 with the body "{}": an action that has no data to return.
void SendEmptyObject(HttpResponse& response);
// {"error": message, "code": code} with the status; code is what the
// client reacts to.
void SendCodedError(HttpResponse& response, const std::string& message, const std::string& code,
                    int status);

// The request's body as a JSON object. False with the answer sent: 400
// "Invalid JSON body" when it does not parse, 400 with notObject when it is
// some other value.
bool ReadJsonObjectBody(const HttpRequest& request, const char* notObject, JsonValue* body,
                        HttpResponse& response);

}  // namespace marlune

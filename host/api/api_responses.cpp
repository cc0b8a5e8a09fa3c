#include "host/api/api_responses.h"

#include "core/http/http_responses.h"
#include "core/json/json_value.h"

namespace marlune {

void SendEmptyObject(HttpResponse& response) {
    SendJson(response, JsonMakeObject(), 200);
}

void SendCodedError(HttpResponse& response, const std::string& message, const std::string& code,
                    int status) {
    JsonValue body = JsonMakeObject();
    JsonSetString(body, "error", message);
    JsonSetString(body, "code", code);
    SendJson(response, body, status);
}

bool ReadJsonObjectBody(const HttpRequest& request, const char* notObject, JsonValue* body,
                        HttpResponse& response) {
    *body = ParseJsonBody(request);
    if (!JsonHasValue(*body)) {
        SendJsonError(response, "Invalid JSON body", 400);
        return false;
    }
    if (!JsonIsObject(*body)) {
        SendJsonError(response, notObject, 400);
        return false;
    }
    return true;
}

}  // namespace marlune

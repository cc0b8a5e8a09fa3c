#include "core/api/api_responses.h"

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

}  // namespace marlune

#include "core/http/http_responses.h"

#include <atomic>

namespace marlune {

namespace {

std::atomic<RelayConnectionCheck> gRelayCheck{nullptr};

}  // namespace

void SendJson(HttpResponse& response, JsonRef value, int status) {
    response.status = status;
    response.SetBody(JsonToString(value, false), "application/json");
}

void SendJson(HttpResponse& response, const JsonValue& value, int status) {
    SendJson(response, JsonRef(value.node()), status);
}

void SendJsonError(HttpResponse& response, const std::string& message, int status) {
    JsonValue body = JsonMakeObject();
    JsonSetString(body, "error", message);
    SendJson(response, body, status);
}

void SendAuthError(HttpResponse& response, const std::string& message, int status,
                   const std::string& code) {
    JsonValue body = JsonMakeObject();
    JsonSetString(body, "error", message);
    JsonSetBool(body, "authRequired", true);
    if (!code.empty()) {
        JsonSetString(body, "code", code);
    }
    SendJson(response, body, status);
}

void SendAuthRequired(HttpResponse& response, int kind) {
    if (kind == 1) {
        SendAuthError(response, "Inserisci il PIN di questo dispositivo.", 401, "pin-required");
    } else if (kind == 2) {
        SendAuthError(response, "Inserisci la password di accesso di questo PC.", 401,
                      "password-required");
    } else {
        SendAuthError(response, "Collegati dalla Console Marlune o dal CRM.", 401,
                      "ticket-required");
    }
}

void SendLockedOut(HttpResponse& response, long long seconds) {
    response.SetHeader("Retry-After", std::to_string(seconds));
    SendAuthError(response, "Troppi tentativi sbagliati su questo PC. Riprova tra qualche minuto.",
                  429, "locked");
}

JsonValue ParseJsonBody(const HttpRequest& request) {
    if (request.body.empty()) {
        return JsonValue();
    }
    return ParseJson(request.body);
}

std::string ForwardedFor(const HttpRequest& request) {
    if (!request.HasHeader("x-forwarded-for")) {
        return "";
    }
    std::string value = request.Header("x-forwarded-for");
    size_t comma = value.rfind(',');
    if (comma != std::string::npos) {
        value.erase(0, comma + 1);
    }
    const char* blanks = " \t\r\n";
    size_t begin = value.find_first_not_of(blanks);
    if (begin == std::string::npos) {
        return "";
    }
    size_t end = value.find_last_not_of(blanks);
    return value.substr(begin, end - begin + 1);
}

void SetRelayConnectionCheck(RelayConnectionCheck check) {
    gRelayCheck.store(check);
}

bool IsRelayedConnection(const std::string& address, int port) {
    RelayConnectionCheck check = gRelayCheck.load();
    return address == "127.0.0.1" && check && check(address, port);
}

std::string ClientAddress(const HttpRequest& request) {
    if (IsRelayedConnection(request.remoteAddress, request.remotePort)) {
        std::string forwarded = ForwardedFor(request);
        if (!forwarded.empty()) {
            return forwarded;
        }
    }
    return request.remoteAddress.empty() ? "unknown" : request.remoteAddress;
}

}  // namespace marlune

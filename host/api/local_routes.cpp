#include "host/api/local_routes.h"

#include "core/access/credential_store.h"
#include "core/bridge/bridge_config.h"
#include "core/bridge/bridge_status.h"
#include "core/direct/direct_addresses.h"
#include "core/direct/direct_config.h"
#include "core/http/http_responses.h"
#include "core/json/json_value.h"
#include "core/prefs/preferences.h"
#include "host/api/device_routes.h"
#include "host/bridge/bridge_client.h"
#include "stream/session/rtc_session.h"

namespace marlune {

namespace {

constexpr const char* kLocalAccessText = "Local access required.";
constexpr const char* kPortText =
    "Direct port must be between 1024 and 65535 (excluding 7443 and 17581).";

HttpHandler LocalOnly(const char* refusal, HttpHandler handler) {
    return [refusal, handler = std::move(handler)](HttpRequest& req, HttpResponse& res) {
        if (!IsLocalApiRequest(req, false)) {
            SendJsonError(res, refusal, 403);
            return;
        }
        handler(req, res);
    };
}

bool IsObjectBody(const JsonValue& body) {
    return JsonIsObject(body);
}

}  // namespace

void HandleSettingsRoute(HttpRequest& request, HttpResponse& response) {
    JsonValue body = ParseJsonBody(request);
    if (!JsonHasValue(body)) {
        SendJsonError(response, "Invalid JSON body", 400);
        return;
    }
    if (const platform::Result<void> applied = ApplyPreferences(body); !applied) {
        SendJsonError(response, platform::ErrorTextOr(applied, "Could not save settings"), 400);
        return;
    }
    JsonValue answer = JsonMakeObject();
    JsonSetBool(answer, "ok", true);
    SendJson(response, answer);
}

void HandleConnectionsRoute(HostContext& host, HttpResponse& response) {
    uint64_t connected = 0;
    {
        std::lock_guard<std::mutex> lock(host.state.mutex);
        for (const SessionEntry& entry : host.state.sessions.entries()) {
            if (entry.session && entry.session->GetStatus().connectionState == "connected") {
                ++connected;
            }
        }
    }
    JsonValue answer = JsonMakeObject();
    JsonSetUint64(answer, "connected", connected);
    SendJson(response, answer);
    response.SetHeader("Cache-Control", "no-store");
}

void HandleBridgeRoute(HostContext& host, HttpRequest& request, HttpResponse& response) {
    JsonValue body = ParseJsonBody(request);
    if (!IsObjectBody(body)) {
        SendJsonError(response, "Invalid JSON body", 400);
        return;
    }
    const BridgeConfig current = LoadBridgeConfig();
    BridgeConfig wanted = current;
    wanted.enabled = JsonGetBool(body, "enabled", current.enabled);
    wanted.url = JsonGetString(body, "url", current.url);
    wanted.enrollToken = JsonGetString(body, "enrollToken", current.enrollToken);
    wanted.hidden = JsonGetBool(body, "hidden", current.hidden);
    const bool changed = wanted.enabled != current.enabled || wanted.url != current.url ||
                         wanted.enrollToken != current.enrollToken;
    if (wanted.enabled && changed && !host.direct.Config().enabled) {
        SendJsonError(response, "Attiva prima Direct: marlune direct on", 409);
        return;
    }
    if (const platform::Result<void> saved = SaveBridgeConfig(wanted); !saved) {
        SendJsonError(response, platform::ErrorTextOr(saved, "Could not save Bridge settings"),
                      400);
        return;
    }
    if (wanted.hidden != current.hidden) {
        SetPinRequired(wanted.hidden);
        BridgeAnnounceHidden();
        if (wanted.hidden) {
            host.direct.CloseDirectSessions();
        }
    }
    if (changed) {
        RestartBridgeClient();
    }
    JsonValue answer = JsonMakeObject();
    BridgeStatusJson(answer);
    SendJson(response, answer);
}

void HandleDirectRoute(HostContext& host, HttpRequest& request, HttpResponse& response) {
    std::lock_guard<std::mutex> apply(host.direct.applyMutex());
    JsonValue body = ParseJsonBody(request);
    if (!JsonHasValue(body)) {
        SendJsonError(response, "Invalid JSON body", 400);
        return;
    }
    if (!IsObjectBody(body)) {
        SendJsonError(response, "Expected a JSON object", 400);
        return;
    }
    const DirectConfig current = host.direct.Config();
    DirectConfig wanted = current;
    wanted.enabled = JsonGetBool(body, "enabled", current.enabled);
    wanted.lan = JsonGetBool(body, "lan", current.lan);
    if (host.seat && wanted.lan) {
        SendJsonError(response,
                      "La rete locale non è disponibile nelle sessioni di Desktop remoto.", 400);
        return;
    }
    JsonRef port = JsonGet(body, "port");
    if (JsonHasValue(port) && !JsonIsNull(port) && !ParseDirectPort(port, &wanted.port)) {
        SendJsonError(response, kPortText, 400);
        return;
    }
    if (JsonGetBool(body, "rotateToken", false) || (wanted.enabled && wanted.token.empty())) {
        platform::Result<std::string> token = NewDirectToken();
        if (!token) {
            SendJsonError(response, platform::ErrorTextOr(token, "Failed to generate random token"),
                          500);
            return;
        }
        wanted.token = std::move(token).value();
    }
    bool passwordGiven = false;
    JsonRef password = JsonGet(body, "accessPassword");
    if (JsonIsString(password)) {
        const std::string text = JsonAsString(password, "");
        if (const platform::Result<void> set = SetAccessPassword(text); !set) {
            SendJsonError(response,
                          platform::ErrorTextOr(set, "Could not save the access password"), 400);
            return;
        }
        passwordGiven = !text.empty();
    }
    const bool tokenChanged = wanted.token != current.token;
    const bool disabling = current.enabled && !wanted.enabled;
    if (const platform::Result<void> applied = host.direct.Apply(wanted, true); !applied) {
        SendJsonError(response,
                      platform::ErrorTextOr(applied, "Could not apply Direct Network settings"),
                      500);
        return;
    }
    if (tokenChanged || disabling) {
        ClearLoginSessions();
    }
    if (disabling || passwordGiven || tokenChanged) {
        host.direct.CloseDirectSessions();
    }
    SendJson(response, DirectStatusObject(host.direct.Config(), host.direct.LastError()));
}

void RegisterLocalRoutes(HttpServer& server, HostContext& host) {
    server.Post("/api/settings", LocalOnly("Local settings required", HandleSettingsRoute));
    server.Get("/api/connections",
               LocalOnly(kLocalAccessText, [&host](HttpRequest&, HttpResponse& res) {
                   HandleConnectionsRoute(host, res);
               }));
    server.Post("/api/activity", LocalOnly(kLocalAccessText, [](HttpRequest&, HttpResponse& res) {
                    BridgeSendActivity();
                    JsonValue answer = JsonMakeObject();
                    JsonSetBool(answer, "ok", true);
                    SendJson(res, answer);
                }));
    server.Post("/api/bridge",
                LocalOnly(kLocalAccessText, [&host](HttpRequest& req, HttpResponse& res) {
                    HandleBridgeRoute(host, req, res);
                }));
    server.Post("/api/direct",
                LocalOnly(kLocalAccessText, [&host](HttpRequest& req, HttpResponse& res) {
                    HandleDirectRoute(host, req, res);
                }));
}

}  // namespace marlune

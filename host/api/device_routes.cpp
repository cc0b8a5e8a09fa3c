#include "host/api/device_routes.h"

#include "core/auth/request_gates.h"
#include "core/http/http_responses.h"
#include "core/http/web_assets.h"
#include "core/prefs/device_identity.h"
#include "core/prefs/preferences.h"
#include "core/sessions/seat.h"
#include "host/api/api_responses.h"
#include "host/api/app_icon.h"
#include "host/api/clipboard_virtual_routes.h"
#include "host/api/display_routes.h"
#include "host/api/fs_routes.h"
#include "host/api/session_routes.h"
#include "stream/session/ice_config.h"

namespace marlune {

namespace {

constexpr const char* kSeatUpdatesText =
    "Gli aggiornamenti si installano dal server, non dalle sessioni di Desktop remoto.";
// A host without an update manager outside a seat: a test's, or a build's
// without updates.
constexpr const char* kNoUpdatesText = "Updates are not available in this build.";
constexpr const char* kHtmlType = "text/html; charset=utf-8";

void HandleDevice(HostState& state, bool direct, HttpRequest& request, HttpResponse& response) {
    const std::string address = SessionClientAddress(request, direct);
    bool viewing = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        for (const SessionEntry& entry : state.sessions.entries()) {
            viewing = viewing || (!address.empty() && entry.clientAddress() == address);
        }
    }
    JsonValue device = JsonMakeObject();
    JsonSetString(device, "service", "marlune");
    JsonSetString(device, "name", computer_display_name());
    JsonSetString(device, "deviceType", device_kind());
    JsonSetBool(device, "viewing", viewing);
    SendJson(response, device);
}

void HandleIce(HttpResponse& response) {
    JsonValue ice = JsonMakeObject();
    BuildIceConfigJson(ice);
    SendJson(response, ice);
    response.SetHeader("Cache-Control", "no-store");
}

JsonValue UpdateObject(HostContext& host) {
    JsonValue update = JsonMakeObject();
    UpdateStatusToJson(update, host.Updates());
    return update;
}

void HandleUpdateCheck(HostContext& host, bool direct, HttpRequest& request,
                       HttpResponse& response) {
    if (!IsLocalApiRequest(request, direct)) {
        SendJsonError(response, "Local access required.", 403);
        return;
    }
    if (SeatActive()) {
        SendJsonError(response, kSeatUpdatesText, 409);
        return;
    }
    JsonValue body = ParseJsonBody(request);
    JsonRef manualMember = JsonGet(body, "manual");
    const bool manual = !(JsonIsBool(manualMember) && !JsonAsBool(manualMember, true));
    UpdateCheckResult result;
    if (host.updates) {
        result =
            host.updates->RunManualUpdateCheck(UiLanguageCode(), manual, SkippedUpdateVersion());
    } else {
        result.currentVersion = host.Updates().current;
        result.error = kNoUpdatesText;
    }
    JsonValue answer = JsonMakeObject();
    JsonSetBool(answer, "ok", result.ok);
    JsonSetBool(answer, "updateAvailable", result.updateAvailable);
    JsonSetString(answer, "currentVersion", result.currentVersion);
    JsonSetString(answer, "error", result.error);
    JsonSet(answer, "update", UpdateObject(host));
    SendJson(response, answer);
}

void HandleUpdateInstall(HostContext& host, bool direct, HttpRequest& request,
                         HttpResponse& response) {
    if (SeatActive()) {
        SendJsonError(response, kSeatUpdatesText, 409);
        return;
    }
    std::string language;
    JsonValue body = ParseJsonBody(request);
    if (IsLocalApiRequest(request, direct) && JsonGetBool(body, "manual", false)) {
        language = UiLanguageCode();
    }
    const platform::Result<void> requested =
        host.updates ? host.updates->RequestUpdateInstall(language) : platform::Error{};
    if (!requested) {
        SendJsonError(response, platform::ErrorTextOr(requested, "No update available."), 409);
        return;
    }
    JsonValue answer = JsonMakeObject();
    JsonSet(answer, "update", UpdateObject(host));
    SendJson(response, answer);
}

void HandleAppIcon(HttpResponse& response) {
    std::string png = AppIconPng();
    if (png.empty()) {
        response.status = 404;
        response.SetBody("", "text/plain");
        return;
    }
    response.SetBody(std::move(png), "image/png");
    response.SetHeader("Cache-Control", "public, max-age=86400");
}

}  // namespace

std::string EscapeJsonForScript(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

void ServeIndexPage(HostContext& host, bool direct, HttpRequest& request, HttpResponse& response) {
    const WebAsset* asset = FindWebAsset(host.assets, "index.html");
    const std::string page =
        asset ? std::string(reinterpret_cast<const char*>(asset->data), asset->size)
              : std::string();
    if (page.empty()) {
        response.status = 404;
        response.SetBody("", "text/plain");
        return;
    }
    bool setsCookie = false;
    for (const auto& [name, value] : response.headers) {
        setsCookie = setsCookie || name == "Set-Cookie";
    }
    const bool mayCarryStatus = !direct || setsCookie || HasDirectSession(request);
    const size_t script = page.find("<script");
    if (request.method == "GET" && mayCarryStatus && script != std::string::npos) {
        const std::string status =
            EscapeJsonForScript(JsonToString(BuildStatusJson(host, request, direct), false));
        std::string carried = page;
        carried.insert(script, "<script>window.__lvInitialStatus=" + status + ";</script>");
        response.SetBody(std::move(carried), kHtmlType);
        response.SetHeader("Cache-Control", "no-store");
        return;
    }
    response.SetBody(page, kHtmlType);
}

void RegisterDeviceRoutes(HttpServer& server, bool direct, HostContext& host) {
    HostState& state = host.state;
    server.Get("/api/device", [&state, direct](HttpRequest& req, HttpResponse& res) {
        HandleDevice(state, direct, req, res);
    });
    server.Get("/api/status", [&host, direct](HttpRequest& req, HttpResponse& res) {
        SendJson(res, BuildStatusJson(host, req, direct));
    });
    server.Get("/api/ice", [](HttpRequest&, HttpResponse& res) { HandleIce(res); });
    server.Post("/api/update/check", [&host, direct](HttpRequest& req, HttpResponse& res) {
        HandleUpdateCheck(host, direct, req, res);
    });
    server.Post("/api/update/install", [&host, direct](HttpRequest& req, HttpResponse& res) {
        HandleUpdateInstall(host, direct, req, res);
    });
    RegisterDisplayRoutes(server, direct, state, [&host] { return host.displayManagement(); });
    RegisterSessionRoutes(server, direct, state);
    RegisterClipboardVirtualRoutes(server, direct, state);
    RegisterFsRoutes(server, direct);
    server.Get("/icon-180.png", [](HttpRequest&, HttpResponse& res) { HandleAppIcon(res); });
    const auto index = [&host, direct](HttpRequest& req, HttpResponse& res) {
        ServeIndexPage(host, direct, req, res);
    };
    server.Get("/", index);
    server.Get("/index.html", index);
    server.Get("/display/{id}", index);
    server.SetStaticRoot(host.assets);
}

}  // namespace marlune

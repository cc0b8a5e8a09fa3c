#include "host/api/session_routes.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "core/http/http_responses.h"
#include "host/api/api_responses.h"
#include "host/api/clipboard_routes.h"
#include "host/api/drop_target_route.h"
#include "host/api/remote_control.h"
#include "stream/session/rtc_session.h"

namespace marlune {

namespace {

bool EndsWith(const std::string& text, const char* suffix) {
    const std::string_view s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

void SendSessionClosed(HttpResponse& response) {
    SendJsonError(response, "Session closed", 404);
}

// The stream members shared by /stream and /display.
platform::Result<StreamSettings> ReadStreamSettings(JsonRef body) {
    StreamSettings settings;
    JsonRef fps = JsonGet(body, "fps");
    if (JsonHasValue(fps) && !JsonIsNull(fps)) {
        const platform::Result<int> value = ParseFrameRate(fps);
        if (!value) {
            return platform::Error{value.error()};
        }
        settings.fps = value.value();
    }
    JsonRef update = JsonGet(body, "updateBitrate");
    if (JsonIsBool(update) && JsonAsBool(update, false)) {
        const platform::Result<int> bitrate = ParseMaxBitrate(body);
        if (!bitrate) {
            return platform::Error{bitrate.error()};
        }
        settings.bitrate = bitrate.value();
    }
    JsonRef showCursor = JsonGet(body, "showCursor");
    if (JsonIsBool(showCursor)) {
        settings.showCursor = JsonAsBool(showCursor, false);
    }
    return settings;
}

// What a session request works with, copied from its entry.
struct SessionTarget {
    std::shared_ptr<RtcSession> session;
    std::string hostAddress;
    bool direct = false;
};

void HandleStream(RtcSession& session, const HttpRequest& request, HttpResponse& response) {
    JsonValue body = ParseJsonBody(request);
    if (!JsonHasValue(body)) {
        SendJsonError(response, "Invalid JSON body", 400);
        return;
    }
    const platform::Result<StreamSettings> settings = ReadStreamSettings(body);
    if (!settings) {
        SendJsonError(response, settings.error(), 400);
        return;
    }
    if (const platform::Result<void> updated = session.UpdateStream(settings.value()); !updated) {
        SendJsonError(response, updated.error(), 400);
        return;
    }
    SendEmptyObject(response);
}

void HandleDisplay(HostState& state, const SessionTarget& target, const HttpRequest& request,
                   HttpResponse& response) {
    RtcSession& session = *target.session;
    if (session.IsExpired()) {
        SendSessionClosed(response);
        return;
    }
    JsonValue body;
    if (!ReadJsonObjectBody(request, "Expected a display switch object", &body, response)) {
        return;
    }
    JsonRef id = JsonGet(body, "displayId");
    if (!JsonIsString(id)) {
        id = JsonGet(body, "displayID");
    }
    const std::string displayId = JsonIsString(id) ? JsonAsString(id, "") : std::string();
    if (displayId.empty()) {
        SendJsonError(response, "Missing displayId", 400);
        return;
    }
    const platform::Result<StreamSettings> read = ReadStreamSettings(body);
    if (!read) {
        SendJsonError(response, read.error(), 400);
        return;
    }
    const StreamSettings& settings = read.value();
    const std::vector<DisplayInfo> displays = state.displayList();
    const DisplayInfo* display = FindDisplayById(displays, displayId);
    if (display == nullptr) {
        SendJsonError(response, "Display unavailable", 404);
        return;
    }
    if (!session.SwitchDisplay(*display, settings)) {
        if (session.IsExpired()) {
            SendSessionClosed(response);
        } else {
            SendJsonError(response, "Could not switch display", 500);
        }
        return;
    }
    const std::string current = session.CurrentDisplayId();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        SessionEntry* entry = state.sessions.Find(request.routeParam);
        if (entry != nullptr && entry->session == target.session) {
            entry->displayId = current;
        }
    }
    SendEmptyObject(response);
}

void HandleAudio(const SessionTarget& target, const HttpRequest& request, HttpResponse& response) {
    JsonValue body = ParseJsonBody(request);
    if (!JsonHasValue(body)) {
        SendJsonError(response, "Invalid JSON body", 400);
        return;
    }
    JsonRef sdp = JsonGet(body, "sdp");
    if (JsonIsString(sdp)) {
        const platform::Result<std::string> answer = target.session->HandleOffer(
            JsonAsString(sdp, ""), target.hostAddress, true, "", "", target.direct);
        if (!answer) {
            SendJsonError(response, answer.error(), 400);
            return;
        }
        JsonValue out = JsonMakeObject();
        JsonSetString(out, "sdp", answer.value());
        SendJson(response, out, 200);
        return;
    }
    JsonRef enabled = JsonGet(body, "enabled");
    if (JsonIsBool(enabled)) {
        if (!target.session->SetAudioEnabled(JsonAsBool(enabled, false))) {
            SendJsonError(response, "Audio not negotiated", 409);
            return;
        }
        SendEmptyObject(response);
        return;
    }
    SendJsonError(response, "Missing sdp", 400);
}

void HandleStats(RtcSession& session, HttpResponse& response) {
    const std::shared_ptr<StreamStatus>& status = session.status();
    JsonValue out = JsonMakeObject();
    const int fps = status->fps.load(std::memory_order_acquire);
    {
        std::lock_guard<std::mutex> lock(status->mutex);
        JsonSetString(out, "encoderImplementation", status->encoderName);
        JsonSetBool(out, "powerEfficientEncoder",
                    !status->encoderName.empty() && status->encoderName != "h264_mf_software");
        JsonSetInt(out, "framesEncoded", status->framesEncoded);
        JsonSetInt(out, "frameWidth", status->width);
        JsonSetInt(out, "frameHeight", status->height);
        JsonSetInt(out, "targetBitrate", status->encoderBitrate);
        JsonSetInt(out, "maxBitrate", status->requestedBitrate);
        JsonSetInt(out, "captureFps", fps);
        JsonSetDouble(out, "totalEncodeTime", status->totalEncodeSeconds);
        JsonSetString(out, "error", status->lastError);
    }
    SendJson(response, out, 200);
}

}  // namespace

platform::Result<int> ParseFrameRate(JsonRef member) {
    if (JsonIsInteger(member)) {
        const int64_t value = JsonAsInt(member, 0);
        if (value == 30 || value == 60 || value == 90 || value == 120) {
            return static_cast<int>(value);
        }
    }
    return platform::Error{"Unsupported frame rate"};
}

platform::Result<int> ParseMaxBitrate(JsonRef body) {
    constexpr int kBitsPerMegabit = 1000000;
    JsonRef member = JsonGet(body, "maxBitrateMbps");
    if (!JsonHasValue(member) || JsonIsNull(member)) {
        return kDefaultMaxBitrateMbps * kBitsPerMegabit;
    }
    if (!JsonIsInteger(member)) {
        return platform::Error{"Expected an integer bitrate limit"};
    }
    const double mbps = std::clamp(JsonAsDouble(member, 0), 1.0, double{kDefaultMaxBitrateMbps});
    return static_cast<int>(mbps) * kBitsPerMegabit;
}

void HandleSessionRoute(HostState& state, bool direct, HttpRequest& request,
                        HttpResponse& response) {
    const SessionOwner owner = SessionOwnerOf(request, direct);
    const bool isDelete = request.method == "DELETE";
    SessionTarget target;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        SessionEntry* entry = state.sessions.FindOwned(request.routeParam, owner);
        if (entry == nullptr) {
            SendSessionClosed(response);
            return;
        }
        target.session = entry->session;
        target.hostAddress = entry->hostAddress;
        target.direct = entry->direct;
        if (isDelete) {
            state.sessions.Remove(request.routeParam);
        }
    }
    if (isDelete) {
        SendEmptyObject(response);
    } else if (request.method == "POST" && EndsWith(request.path, "/controls")) {
        HandleControlsRoute(state, target.session, request, response);
    } else if (request.method == "POST" && EndsWith(request.path, "/stream")) {
        HandleStream(*target.session, request, response);
    } else if (request.method == "POST" && EndsWith(request.path, "/display")) {
        HandleDisplay(state, target, request, response);
    } else if (request.method == "POST") {
        HandleAudio(target, request, response);
    } else {
        HandleStats(*target.session, response);
    }
}

void RegisterSessionRoutes(HttpServer& server, bool direct, HostState& state) {
    auto controlState = [&state, direct](HttpRequest& req, HttpResponse& res) {
        HandleControlStateRoute(state, direct, req, res);
    };
    server.Get("/api/control-state", controlState);
    server.Post("/api/control-state", controlState);
    server.Post("/api/offer", [&state, direct](HttpRequest& req, HttpResponse& res) {
        HandleOfferRoute(state, direct, req, res);
    });
    auto dropTarget = [&state](HttpRequest& req, HttpResponse& res) {
        HandleDropTargetRoute(state, req, res);
    };
    server.Get("/api/drop-target", dropTarget);
    server.Post("/api/drop-target", dropTarget);
    server.Post("/api/sas",
                [&state](HttpRequest&, HttpResponse& res) { HandleSasRoute(state, res); });
    server.Post("/api/elevate",
                [&state](HttpRequest&, HttpResponse& res) { HandleElevateRoute(state, res); });
    RegisterClipboardRoutes(server, state);
    auto session = [&state, direct](HttpRequest& req, HttpResponse& res) {
        HandleSessionRoute(state, direct, req, res);
    };
    server.Get("/api/sessions/{session}/stats", session);
    server.Post("/api/sessions/{session}/audio", session);
    server.Post("/api/sessions/{session}/stream", session);
    server.Post("/api/sessions/{session}/display", session);
    server.Post("/api/sessions/{session}/controls", session);
    server.Delete("/api/sessions/{session}", session);
}

}  // namespace marlune

#include "apps/panel/panel_requests.h"

#include "core/system/ui_text.h"

namespace marlune {

namespace {

std::string Compact(JsonValue& value) {
    return JsonToString(value, false);
}

}  // namespace

PanelSnapshot ReadPanelSnapshot(PanelHost& host) {
    std::string error;
    JsonValue status = host.Request("/api/status", "", kPanelRequestTimeouts, &error);
    PanelSnapshot snapshot = PanelSnapshotFromStatus(status);
    snapshot.language = DetectSystemLanguage();
    return snapshot;
}

void PostActivity(PanelHost& host) {
    std::string error;
    host.Request("/api/activity", "{}", kPanelRequestTimeouts, &error);
}

std::optional<std::string> PostHostSetting(PanelHost& host, const std::string& path,
                                           const std::string& body) {
    std::string error;
    JsonValue reply = host.Request(path, body, kPanelRequestTimeouts, &error);
    if (JsonHasValue(reply))
        return std::nullopt;
    if (error.empty())
        error = HostApiErrorText(HostApiError::kHostRequestFailed);
    return error;
}

std::string RotatePinBody() {
    JsonValue body = JsonMakeObject();
    JsonSetBool(body, "rotateToken", true);
    return Compact(body);
}

std::string ConsoleHiddenBody(bool hidden) {
    JsonValue body = JsonMakeObject();
    JsonSetBool(body, "hidden", hidden);
    return Compact(body);
}

std::string AccessPasswordBody(const std::string& password) {
    JsonValue body = JsonMakeObject();
    JsonSetString(body, "accessPassword", password);
    return Compact(body);
}

}  // namespace marlune

#include "apps/panel/panel_requests.h"

#include "core/system/ui_text.h"

namespace marlune {

namespace {

std::string Compact(JsonValue& value) {
    return JsonToString(value, false);
}

}  // namespace

PanelSnapshot ReadPanelSnapshot(PanelHost& host) {
    platform::Result<JsonValue> status = host.Request("/api/status", "", kPanelRequestTimeouts);
    PanelSnapshot snapshot = PanelSnapshotFromStatus(status ? JsonRef(status.value()) : JsonRef());
    snapshot.language = DetectSystemLanguage();
    return snapshot;
}

void PostActivity(PanelHost& host) {
    (void)host.Request("/api/activity", "{}", kPanelRequestTimeouts);
}

std::optional<std::string> PostHostSetting(PanelHost& host, const std::string& path,
                                           const std::string& body) {
    const platform::Result<JsonValue> reply = host.Request(path, body, kPanelRequestTimeouts);
    if (reply)
        return std::nullopt;
    return platform::ErrorTextOr(reply, HostApiErrorText(HostApiError::kHostRequestFailed));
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

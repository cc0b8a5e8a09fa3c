// The status object: who this PC is, what it can do, its displays, the
// viewer sessions the requester may see, the remote-control state, the
// relay, Direct and update states.

#include <cmath>

#include "core/auth/request_gates.h"
#include "core/bridge/bridge_status.h"
#include "core/direct/direct_addresses.h"
#include "core/filesystem/process_helpers.h"
#include "core/prefs/device_identity.h"
#include "core/prefs/preferences.h"
#include "core/sessions/seat.h"
#include "core/sessions/session_info.h"
#include "core/system/system_services.h"
#include "displays/display_modes.h"
#include "displays/virtual_display.h"
#include "host/api/device_routes.h"
#include "host/api/remote_control.h"
#include "platform/clock/host_clock.h"
#include "service/control/service_control.h"
#include "service/diag/service_diag.h"
#include "stream/session/rtc_session.h"

namespace marlune {

namespace {

constexpr int kBaseDpi = 96;

// a * b / c rounded half away from zero, as the system's MulDiv does.
int MulDivRounded(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

void PlainDisplayJson(JsonRef entry, const DisplayInfo& display) {
    const int dpi = display.dpi > 0 ? display.dpi : kBaseDpi;
    JsonSetString(entry, "id", display.id);
    JsonSetString(entry, "name", display.id);
    JsonSetInt(entry, "number", DisplayNumber(display.deviceName));
    JsonSetInt(entry, "x", display.rect.left);
    JsonSetInt(entry, "y", display.rect.top);
    JsonSetInt(entry, "width", MulDivRounded(display.rect.Width(), kBaseDpi, dpi));
    JsonSetInt(entry, "height", MulDivRounded(display.rect.Height(), kBaseDpi, dpi));
    JsonSetInt(entry, "pixelWidth", display.rect.right - display.rect.left);
    JsonSetInt(entry, "pixelHeight", display.rect.bottom - display.rect.top);
    JsonSetInt(entry, "refreshRate", display.refreshRate);
    JsonSetBool(entry, "primary", display.primary);
    JsonSetBool(entry, "isVirtual", false);
    JsonSetString(entry, "gpu", display.adapterName);
    JsonSetBool(entry, "hdr", display.hdr);
}

void SessionJson(JsonRef entry, const SessionEntry& session, const SessionStatus& status) {
    JsonSetString(entry, "id", session.sessionId);
    JsonSetBool(entry, "direct", session.direct);
    JsonSetString(entry, "connectionState", status.connectionState);
    JsonSetString(entry, "iceState", status.iceState);
    JsonSetInt(entry, "width", status.width);
    JsonSetInt(entry, "height", status.height);
    JsonSetInt(entry, "fps", status.fps);
    JsonSetInt(entry, "framesEncoded", status.framesEncoded);
    JsonRef controls = JsonSetObject(entry, "controls");
    JsonSetBool(controls, "blockInput", session.blockInput);
    JsonSetBool(controls, "privacy", session.privacy);
    JsonSetBool(controls, "clipboard", !session.clipboardDisabled);
    if (!status.encoder.empty()) {
        JsonSetString(entry, "encoder", status.encoder);
    }
    if (!status.capture.empty()) {
        JsonSetString(entry, "capture", status.capture);
    }
    if (!status.colorConvert.empty()) {
        JsonSetString(entry, "colorConvert", status.colorConvert);
    }
}

// What the sessions part needs, taken under the shared mutex in one go so
// that its view of the table is consistent; everything slower is read
// before or after it.
struct SessionView {
    size_t count = 0;
    bool clipboardOn = true;
    JsonValue sessions = JsonMakeArray();
    std::string lastError;
};

SessionView ReadSessions(HostState& state, const HttpRequest& request, bool direct, bool local) {
    SessionView view;
    const SessionOwner requester = SessionOwnerOf(request, direct);
    std::lock_guard<std::mutex> lock(state.mutex);
    view.count = state.sessions.size();
    view.clipboardOn = !CombinedSessionControls(state.sessions).clipboardDisabled;
    for (const SessionEntry& entry : state.sessions.entries()) {
        if (!entry.session) {
            continue;
        }
        const SessionStatus status = entry.session->GetStatus();
        state.lastSessionError.Note(status.lastError, status.connectedAtTick,
                                    static_cast<uint64_t>(platform::host_clock::TickMs()));
        // Every session's id would let any viewer act on the others.
        if (local || requester.Owns(entry.owner)) {
            SessionJson(JsonPushObject(view.sessions), entry, status);
        }
    }
    view.lastError = state.lastSessionError.text;
    return view;
}

}  // namespace

bool IsLocalApiRequest(const HttpRequest& request, bool direct) {
    return !direct && IsLocalRequest(request);
}

JsonValue BuildStatusJson(HostContext& host, const HttpRequest& request, bool direct) {
    const bool local = IsLocalApiRequest(request, direct);
    const std::vector<DisplayInfo> displays = host.state.displayList();
    JsonValue status = JsonMakeObject();
    JsonSetString(status, "name", computer_display_name());
    JsonSetString(status, "platform", "linux");
    JsonSetString(status, "deviceType", device_kind());
    JsonSetBool(status, "screenRecording", !displays.empty());
    JsonSetBool(status, "accessibility", true);
    JsonSetBool(status, "typeText", true);
    JsonRef codecs = JsonSetArray(status, "codecs");
    if (host.state.hevcProbe.available()) {
        JsonPushString(codecs, "H265");
    }
    JsonPushString(codecs, "H264");
    JsonSetBool(status, "sameDevice", local);
    JsonSetBool(status, "localSettings", local);
    JsonRef list = JsonSetArray(status, "displays");
    for (const DisplayInfo& display : displays) {
        JsonRef entry = JsonPushObject(list);
        if (host.displayManagement()) {
            ListDisplaysJson(entry, display);
        } else {
            PlainDisplayJson(entry, display);
        }
    }
    SessionView view = ReadSessions(host.state, request, direct, local);
    JsonSetUint64(status, "connections", view.count);
    JsonSetBool(status, "launchAtLogin", LaunchAtLoginEnabled());
    const bool serviceInstalled = IsMainServiceInstalled();
    JsonSetBool(status, "remoteUnlock", serviceInstalled);
    JsonSetBool(status, "elevated", TokenIsLocalSystem());
    JsonSetBool(status, "displayModes", host.displayManagement());
    JsonSetBool(status, "virtualDisplays", host.displayManagement());
    JsonSetBool(status, "virtualDisplayDriverInstalled", vdd_driver_present());
    BridgeStatusJson(JsonSetObject(status, "bridge"));
    if (SeatActive()) {
        AddSessionInfo(JsonSetObject(status, "seat"));
    }
    JsonSet(status, "sessions", std::move(view.sessions));
    const InputBlockPair block = host.state.control.inputBlockState();
    JsonRef controls = JsonSetObject(status, "sessionControls");
    JsonSetBool(controls, "blockInput", block.inputBlocked);
    JsonSetBool(controls, "privacy", block.privacyShown);
    JsonSetBool(controls, "clipboard", view.clipboardOn);
    JsonSetBool(controls, "privacySupported", host.state.control.privacyScreenSupported());
    if (!view.lastError.empty()) {
        JsonSetString(status, "lastSessionError", view.lastError);
    }
    if (serviceInstalled) {
        const ServiceDiag diag = ReadServiceDiag();
        if (diag.hasExitCode) {
            JsonSetUint64(status, "lastServiceChildExitCode", diag.exitCode);
        }
        if (!diag.exitAt.empty()) {
            JsonSetString(status, "lastServiceChildExitAt", diag.exitAt);
        }
    }
    UpdateStatusToJson(JsonSetObject(status, "update"), host.Updates());
    DirectStatusJson(JsonSetObject(status, "direct"), host.direct.Config(), host.direct.LastError(),
                     local);
    if (local) {
        JsonSetString(status, "skippedUpdateVersion", SkippedUpdateVersion());
    }
    return status;
}

}  // namespace marlune

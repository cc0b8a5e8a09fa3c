#include "host/api/display_routes.h"

#include <memory>
#include <mutex>
#include <vector>

#include "core/http/http_responses.h"
#include "displays/virtual_display.h"
#include "host/api/api_responses.h"
#include "stream/session/rtc_session.h"

namespace marlune {

namespace {

constexpr int kDefaultVirtualWidth = 1920;
constexpr int kDefaultVirtualHeight = 1080;
// A virtual display is asked for at least this size; a mode at least 1.
constexpr int kMinVirtualRequest = 640;
constexpr int kMinModeRequest = 1;
constexpr int kMaxRequest = 32768;

constexpr char kVirtualUnavailable[] = "Virtual displays unavailable";
constexpr char kModesUnavailable[] = "Physical display modes unavailable";
constexpr char kBadDimensions[] = "Invalid display dimensions";
constexpr char kNoCompatibleMode[] =
    "This monitor does not support that resolution at a compatible refresh rate.";
constexpr char kNotInstalled[] =
    "Virtual Display Driver is not installed. Click Add Virtual Display in the Marlune panel on "
    "Windows to install it in one click.";

using DisplayList = std::vector<DisplayInfo>;
using SessionList = std::vector<std::shared_ptr<RtcSession>>;

const DisplayInfo* FindVirtualDisplay(HostState& state, const DisplayList& list) {
    for (const auto& d : list) {
        if (state.displays.isVddDisplay(d.deviceName))
            return &d;
    }
    return nullptr;
}

const DisplayInfo* DisplayByRouteId(HostState& state, const DisplayList& list,
                                    const std::string& id) {
    return id == kVirtualDisplayRouteId ? FindVirtualDisplay(state, list)
                                        : FindDisplayById(list, id);
}

const DisplayInfo* FindVirtualDisplayById(HostState& state, const DisplayList& list,
                                          const std::string& id) {
    const DisplayInfo* d = FindDisplayById(list, id);
    return d && state.displays.isVddDisplay(d->deviceName) ? d : nullptr;
}

// The display with that id is in both lists with another rectangle.
bool Moved(const DisplayList& before, const DisplayList& after, const std::string& id) {
    const DisplayInfo* a = FindDisplayById(before, id);
    const DisplayInfo* b = FindDisplayById(after, id);
    return a && b && !(a->rect == b->rect);
}

bool Gone(const DisplayList& before, const DisplayList& after, const std::string& id) {
    return FindDisplayById(before, id) && !FindDisplayById(after, id);
}

// Sent once the table's mutex is let go: the told sessions are told, the
// ended ones are told and then let go, which ends them.
void SendNotices(const SessionList& told, SessionList ended) {
    for (const auto& s : told)
        s->SendDisplayConfigurationChanged();
    for (auto& s : ended) {
        s->SendDisplayConfigurationChanged();
        s.reset();
    }
}

// Under the table's mutex: the sessions (other than the requester's) whose
// display moved between the two lists.
SessionList MovedSessionsLocked(HostState& state, const DisplayList& before,
                                const DisplayList& after, const SessionEntry* requester) {
    SessionList moved;
    for (const auto& e : state.sessions.entries()) {
        if (&e != requester && e.session && Moved(before, after, e.displayId))
            moved.push_back(e.session);
    }
    return moved;
}

// "width"/"height" of a request: absent (or null, where allowed) gives the
// default; otherwise an integer in [low, 32768].
bool ReadDimension(JsonRef body, const char* key, int low, bool defaultAllowed, int fallback,
                   int* out) {
    JsonRef v = JsonGet(body, key);
    if (defaultAllowed && (!JsonHasValue(v) || JsonIsNull(v))) {
        *out = fallback;
        return true;
    }
    if (!JsonIsInteger(v))
        return false;
    const int64_t n = JsonAsInt(v, 0);
    if (n < low || n > kMaxRequest)
        return false;
    *out = static_cast<int>(n);
    return true;
}

void SendDisplayObject(HostState& state, const DisplayInfo& display, HttpResponse& response) {
    JsonValue object = JsonMakeObject();
    state.displays.listDisplaysJson(object, display);
    SendJson(response, object);
}

// Tells the sessions whose display moved since before; the current list.
DisplayList NoticeMoved(HostState& state, const DisplayList& before) {
    DisplayList after = state.displayList();
    SessionList moved;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        moved = MovedSessionsLocked(state, before, after, nullptr);
    }
    SendNotices(moved, {});
    return after;
}

// Step 4 of the creation: no driver. False with the answer sent.
bool InstallDriver(HostState& state, int width, int height, bool hiDpi, HttpResponse& response,
                   const DisplayList& before) {
    if (!state.displays.processElevated()) {
        SendCodedError(response, kNotInstalled, "vdd-not-installed", 412);
        return false;
    }
    const VddModeSize first = VddRequestedSize(width, height, hiDpi);
    if (const auto installed = state.displays.vddInstall(first.width, first.height); !installed) {
        SendJsonError(response,
                      platform::ErrorTextOr(installed, "Could not install Virtual Display Driver."),
                      500);
        return false;
    }
    const DisplayList after = NoticeMoved(state, before);
    const DisplayInfo* virt = FindVirtualDisplay(state, after);
    if (virt && virt->rect.Width() == first.width && virt->rect.Height() == first.height) {
        SendDisplayObject(state, *virt, response);
        return false;
    }
    return true;
}

// Steps 5 to 8 of a mode change, under the table's mutex: the change, then
// who must be told. False with the answer sent.
bool ChangeModeLocked(HostState& state, const DisplayInfo& display, JsonRef body,
                      HttpResponse& response) {
    const bool isVirtual = state.displays.isVddDisplay(display.deviceName);
    if (JsonGetBool(body, "restore", false)) {
        if (!isVirtual && !state.displays.restoreTemporaryDisplayModes(display)) {
            SendJsonError(response, kNoCompatibleMode, 422);
            return false;
        }
        return true;
    }
    int width = 0, height = 0;
    if (!ReadDimension(body, "width", kMinModeRequest, false, 0, &width) ||
        !ReadDimension(body, "height", kMinModeRequest, false, 0, &height)) {
        SendJsonError(response, kBadDimensions, 400);
        return false;
    }
    const bool hiDpi = JsonGetBool(body, "hiDPI", false);
    const int factor = hiDpi ? 2 : 1;
    if (!isVirtual) {
        const auto set =
            state.displays.setTemporaryDisplayMode(display, width * factor, height * factor);
        if (!set) {
            if (set.error().empty())
                SendJsonError(response, kNoCompatibleMode, 422);
            else
                SendJsonError(response, set.error(), 400);
            return false;
        }
        return true;
    }
    if (const auto set = state.displays.vddSetMode(width, height, hiDpi); !set) {
        SendJsonError(response,
                      platform::ErrorTextOr(set, "Could not update virtual display mode."), 422);
        return false;
    }
    return true;
}

}  // namespace

void HandleCreateVirtualDisplay(HostState& state, bool managed, HttpRequest& request,
                                HttpResponse& response) {
    if (!managed) {
        SendJsonError(response, kVirtualUnavailable, 404);
        return;
    }
    JsonValue body;
    if (!ReadJsonObjectBody(request, "Expected a virtual display request", &body, response))
        return;
    int width = 0, height = 0;
    if (!ReadDimension(body, "width", kMinVirtualRequest, true, kDefaultVirtualWidth, &width) ||
        !ReadDimension(body, "height", kMinVirtualRequest, true, kDefaultVirtualHeight, &height)) {
        SendJsonError(response, kBadDimensions, 400);
        return;
    }
    const bool hiDpi = JsonGetBool(body, "hiDPI", false);
    const DisplayList before = state.displayList();
    if (!state.displays.vddDriverPresent() &&
        !InstallDriver(state, width, height, hiDpi, response, before))
        return;
    if (const auto set = state.displays.vddSetMode(width, height, hiDpi); !set) {
        SendJsonError(response, platform::ErrorTextOr(set, "Could not create virtual display."),
                      500);
        return;
    }
    const DisplayList after = NoticeMoved(state, before);
    const DisplayInfo* virt = FindVirtualDisplay(state, after);
    if (!virt) {
        SendJsonError(response, "The virtual display is unavailable.", 500);
        return;
    }
    SendDisplayObject(state, *virt, response);
}

void HandleRemoveVirtualDisplay(HostState& state, bool managed, HttpRequest& request,
                                HttpResponse& response) {
    if (!managed) {
        SendJsonError(response, kVirtualUnavailable, 404);
        return;
    }
    const DisplayList before = state.displayList();
    const std::string& id = request.routeParam;
    const DisplayInfo* target = id == kVirtualDisplayRouteId
                                    ? FindVirtualDisplay(state, before)
                                    : FindVirtualDisplayById(state, before, id);
    if (!target) {
        SendJsonError(response, "Virtual display not found.", 404);
        return;
    }
    if (const auto removed = state.displays.vddRemoveDisplay(); !removed) {
        SendJsonError(response, platform::ErrorTextOr(removed, "Could not remove virtual display."),
                      500);
        return;
    }
    // Every virtual display went, not only the one named: a session on any
    // of them is ended, one whose display moved is told.
    const DisplayList after = state.displayList();
    SessionList told, ended;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        std::vector<std::string> goneIds;
        for (const auto& e : state.sessions.entries()) {
            if (!e.session)
                continue;
            const std::string current = e.session->CurrentDisplayId();
            if (Gone(before, after, current))
                goneIds.push_back(e.sessionId);
            else if (Moved(before, after, current))
                told.push_back(e.session);
        }
        for (const auto& sessionId : goneIds) {
            if (auto s = state.sessions.Remove(sessionId))
                ended.push_back(std::move(s));
        }
    }
    SendNotices(told, std::move(ended));
    SendEmptyObject(response);
}

void HandleDisplayModes(HostState& state, bool managed, bool direct, HttpRequest& request,
                        HttpResponse& response) {
    // The whole change runs under the table's mutex, so that no offer or
    // session change comes in between; viewers are told after it.
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!managed) {
        SendJsonError(response, kModesUnavailable, 404);
        return;
    }
    const DisplayList before = state.displayList();
    const std::string& id = request.routeParam;
    const DisplayInfo* display = DisplayByRouteId(state, before, id);
    if (!display) {
        SendJsonError(response, "Display unavailable", 404);
        return;
    }
    if (request.method != "POST") {
        JsonValue modes = JsonMakeArray();
        if (const auto listed = state.displays.listDisplayModesJson(modes, *display); !listed) {
            SendJsonError(response, platform::ErrorTextOr(listed, "Display is no longer available"),
                          400);
            return;
        }
        SendJson(response, modes);
        return;
    }
    JsonValue body;
    if (!ReadJsonObjectBody(request, "Expected a mode request", &body, response))
        return;
    if (!ChangeModeLocked(state, *display, body, response))
        return;
    state.displayRestore.pending = true;
    state.displayRestore.since.reset();
    const DisplayList after = state.displayList();
    JsonRef sessionId = JsonGet(body, "sessionID");
    const SessionEntry* requester =
        JsonIsString(sessionId) ? state.sessions.Find(JsonAsString(sessionId, "")) : nullptr;
    if (requester && requester->clientAddress() != SessionClientAddress(request, direct))
        requester = nullptr;
    const SessionList moved = MovedSessionsLocked(state, before, after, requester);
    const DisplayInfo* now = DisplayByRouteId(state, after, id);
    JsonValue object;
    if (now) {
        object = JsonMakeObject();
        state.displays.listDisplaysJson(object, *now);
    }
    lock.unlock();
    SendNotices(moved, {});
    if (!now) {
        SendJsonError(response, "Display disconnected", 404);
        return;
    }
    SendJson(response, object);
}

void RegisterDisplayRoutes(HttpServer& server, bool direct, HostState& state,
                           std::function<bool()> displayManagement) {
    server.Post("/api/displays", [&state, managed = displayManagement](HttpRequest& request,
                                                                       HttpResponse& response) {
        HandleCreateVirtualDisplay(state, managed(), request, response);
    });
    server.Delete("/api/displays/{id}", [&state, managed = displayManagement](
                                            HttpRequest& request, HttpResponse& response) {
        HandleRemoveVirtualDisplay(state, managed(), request, response);
    });
    const auto modes = [&state, managed = displayManagement, direct](HttpRequest& request,
                                                                     HttpResponse& response) {
        HandleDisplayModes(state, managed(), direct, request, response);
    };
    server.Get("/api/displays/{id}/modes", modes);
    server.Post("/api/displays/{id}/mode", modes);
}

}  // namespace marlune

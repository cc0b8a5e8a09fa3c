#include "host/api/drop_target_route.h"

#include <stdlib.h>

#include <cmath>

#include "clipboard/bridge/host_clipboard.h"
#include "core/http/http_responses.h"
#include "platform/input/input_backend.h"

namespace marlune {

namespace {

constexpr char kBadCoordinates[] = "Supply finite x and y coordinates.";

// The whole text is one finite number in the C locale's strtod form.
bool ParseCoordinate(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = strtod_l(text.c_str(), &end, JsonCLocale());
    return end == text.c_str() + text.size() && std::isfinite(value);
}

struct DropRequest {
    double x = 0;
    double y = 0;
    std::string display;
};

bool ReadQuery(const HttpRequest& request, DropRequest& drop) {
    drop.display = request.QueryParam("display");
    return ParseCoordinate(request.QueryParam("x"), drop.x) &&
           ParseCoordinate(request.QueryParam("y"), drop.y);
}

// False with the answer sent.
bool ReadBody(const HttpRequest& request, HttpResponse& response, DropRequest& drop) {
    JsonValue body = ParseJsonBody(request);
    if (!JsonIsObject(body)) {
        SendJsonError(response, "Invalid JSON body", 400);
        return false;
    }
    JsonRef x = JsonGet(body, "x");
    JsonRef y = JsonGet(body, "y");
    drop.x = JsonAsDouble(x, 0);
    drop.y = JsonAsDouble(y, 0);
    drop.display = JsonGetString(body, "display", "");
    if (!JsonIsNumber(x) || !JsonIsNumber(y) || !std::isfinite(drop.x) || !std::isfinite(drop.y)) {
        SendJsonError(response, kBadCoordinates, 400);
        return false;
    }
    return true;
}

}  // namespace

DisplayRect DisplayRectFor(HostState& state, const std::string& displayId) {
    const std::vector<DisplayInfo> displays = state.displayList();
    const DisplayInfo* chosen = nullptr;
    for (const DisplayInfo& d : displays) {
        if (!displayId.empty() && d.id == displayId) {
            return d.rect;
        }
        if (d.primary && !chosen) {
            chosen = &d;
        }
    }
    if (!chosen && !displays.empty()) {
        chosen = &displays.front();
    }
    if (chosen) {
        return chosen->rect;
    }
    const platform::VirtualScreen screen = platform::OpenInputBackend()->Screen();
    return {0, 0, screen.width, screen.height};
}

void HandleDropTargetRoute(HostState& state, HttpRequest& request, HttpResponse& response) {
    const bool post = request.method == "POST";
    DropRequest drop;
    if (post) {
        if (!ReadBody(request, response, drop)) {
            return;
        }
    } else if (!ReadQuery(request, drop)) {
        SendJsonError(response, kBadCoordinates, 400);
        return;
    }
    const DropTarget target =
        state.dropTargetAt(drop.x, drop.y, DisplayRectFor(state, drop.display));
    if (post && target.kind == "folder" && !target.path.empty() && state.clipboard) {
        state.clipboard->grant_destination_folder(target.path);
    }
    JsonValue reply = JsonMakeObject();
    JsonSetString(reply, "kind", target.kind);
    JsonSetString(reply, "label", target.label);
    JsonSetString(reply, "pasteShortcut", "Ctrl+V");
    if (!target.path.empty()) {
        JsonSetString(reply, "path", target.path);
    }
    SendJson(response, reply);
}

}  // namespace marlune

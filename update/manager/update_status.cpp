#include "update/manager/update_status.h"

#include <algorithm>

namespace marlune {

bool IsBusyUpdateState(int state) {
    return state == kUpdateDownloading || state == kUpdateVerifying || state == kUpdateInstalling;
}

const char* UpdateStateName(int state) {
    switch (state) {
        case kUpdateAvailable:
            return "available";
        case kUpdateDownloading:
            return "downloading";
        case kUpdateVerifying:
            return "verifying";
        case kUpdateReady:
            return "ready";
        case kUpdateInstalling:
            return "installing";
        case kUpdateError:
            return "error";
        default:
            return "idle";
    }
}

void UpdateStatusToJson(JsonRef target, const UpdateStatus& status) {
    JsonSetString(target, "current", status.current);
    JsonSetString(target, "state", UpdateStateName(status.state));
    if (status.state == kUpdateDownloading)
        JsonSetDouble(target, "progress", std::clamp(status.progress, 0.0, 1.0));
    if (status.state == kUpdateError && !status.error.empty())
        JsonSetString(target, "error", status.error);
    if (status.state != kUpdateIdle && !status.available.empty()) {
        JsonSetString(target, "available", status.available);
        if (!status.notes.empty())
            JsonSetString(target, "notes", status.notes);
    }
    if (!status.manual.empty())
        JsonSetString(target, "manual", status.manual);
}

}  // namespace marlune

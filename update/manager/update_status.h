#pragma once
// The one status record of the update manager, which the host's status API
// returns as "update" and the tray, the panel and the console read.

#include <string>

#include "core/json/json_value.h"

namespace marlune {

enum UpdateState : int {
    kUpdateIdle = 0,
    kUpdateAvailable = 1,
    kUpdateDownloading = 2,
    kUpdateVerifying = 3,
    kUpdateReady = 4,
    kUpdateInstalling = 5,
    kUpdateError = 6,
};

// Downloading, verifying and installing: no check result is applied then.
bool IsBusyUpdateState(int state);
const char* UpdateStateName(int state);

struct UpdateStatus {
    std::string current;
    std::string available;
    std::string notes;
    int state = kUpdateIdle;
    double progress = 0;
    std::string error;
    std::string manual;  // "not-service", "portable", "bad-folder" or empty
};

// "current", "state", then "progress" (downloading only, within 0..1),
// "error" (error state only, when set), "available" and "notes" (not when
// idle, when set) and "manual" (when set).
void UpdateStatusToJson(JsonRef target, const UpdateStatus& status);

}  // namespace marlune

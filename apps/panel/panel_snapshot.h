#pragma once
// What the panel knows of the host: a plain record filled from the host's
// "/api/status" reply, and how a fresh one is merged with the update state
// the panel keeps itself while it checks for or installs an update.

#include <optional>
#include <string>
#include <vector>

#include "core/json/json_value.h"

namespace marlune {

struct PanelAddress {
    std::string label;
    std::string url;
    std::string shareUrl;
    bool isBridge = false;
};

struct PanelSnapshot {
    bool ok = false;  // the status request gave a JSON value
    bool elevated = true;
    bool virtualDisplayPresent = false;
    bool virtualDisplayDriverInstalled = false;
    std::string virtualDisplayId;
    bool directEnabled = false;
    std::vector<PanelAddress> addresses;
    bool lan = true;
    std::string pin;
    bool passwordSet = false;
    bool bridgeEnabled = false;
    bool bridgeConnected = false;
    bool bridgeHidden = false;
    std::string bridgeId;
    std::string bridgeError;
    std::string language;  // the desktop's language, not the host's
    std::string skippedUpdateVersion;
    std::string updateState = "idle";  // "ready" is kept as "available"
    std::string updateCurrent;
    std::string updateAvailable;
    // From an update check's answer, never from the status.
    bool manualKnown = false;
    std::string manualText;
    double updateProgress = 0;
    bool blockInput = false;
    bool privacy = false;
    bool remoteSeat = false;
};

// The snapshot of a status reply; an empty value gives the defaults with
// ok false.
PanelSnapshot PanelSnapshotFromStatus(JsonRef status);

// The outcome of an update check as the panel keeps it.
struct PanelUpdateCheck {
    bool ok = false;
    bool updateAvailable = false;
    std::string currentVersion;
    std::string error;
    bool fromHost = false;  // the update fields below came from the host's answer
    std::string available;
    std::string notes;
    std::string manual;
};

// The panel's own update memory, beside the snapshot.
struct PanelUpdateMemory {
    std::optional<PanelUpdateCheck> lastCheck;
    // The version the update texts call the current one.
    std::string currentForTexts;
};

// Merges a fresh snapshot into what the panel shows: while an update
// operation of the panel runs, a host that still says "idle" does not undo
// the panel's own progress; while the host cannot be read, the last check's
// available update stays on display.
PanelSnapshot MergePanelSnapshot(PanelSnapshot fresh, const PanelSnapshot& current,
                                 PanelUpdateMemory& memory, bool updateOperationRunning,
                                 const std::string& programVersion);

bool UpdateStateIsBusy(const std::string& state);

}  // namespace marlune

#include "apps/panel/panel_snapshot.h"

namespace marlune {

namespace {

constexpr char kStateIdle[] = "idle";

void ReadDisplays(JsonRef status, PanelSnapshot& s) {
    JsonRef displays = JsonGet(status, "displays");
    if (!JsonIsArray(displays))
        return;
    for (size_t i = 0; i < JsonElementCount(displays); ++i) {
        JsonRef d = JsonItemAt(displays, i);
        if (!JsonIsObject(d) || !JsonGetBool(d, "isVirtual", false))
            continue;
        s.virtualDisplayPresent = true;
        s.virtualDisplayId = JsonGetString(d, "id", "virtual");
        return;
    }
}

void ReadDirect(JsonRef direct, PanelSnapshot& s) {
    if (!JsonIsObject(direct))
        return;
    s.directEnabled = JsonGetBool(direct, "enabled", false);
    s.lan = JsonGetBool(direct, "lan", true);
    s.pin = JsonGetString(direct, "token", "");
    s.passwordSet = JsonGetBool(direct, "passwordSet", false);
    JsonRef list = JsonGet(direct, "addresses");
    if (!JsonIsArray(list))
        return;
    for (size_t i = 0; i < JsonElementCount(list); ++i) {
        JsonRef a = JsonItemAt(list, i);
        if (!JsonIsObject(a))
            continue;
        PanelAddress address;
        address.label = JsonGetString(a, "label", "");
        address.url = JsonGetString(a, "url", "");
        address.shareUrl = JsonGetString(a, "shareUrl", "");
        address.isBridge = JsonGetString(a, "interface", "") == "bridge";
        if (s.lan || address.isBridge)
            s.addresses.push_back(std::move(address));
    }
}

void ReadBridge(JsonRef bridge, PanelSnapshot& s) {
    if (!JsonIsObject(bridge))
        return;
    s.bridgeEnabled = JsonGetBool(bridge, "enabled", false);
    s.bridgeConnected = JsonGetBool(bridge, "connected", false);
    s.bridgeHidden = JsonGetBool(bridge, "hidden", false);
    s.bridgeId = JsonGetString(bridge, "id", "");
    s.bridgeError = JsonGetString(bridge, "error", "");
}

void ReadUpdate(JsonRef update, PanelSnapshot& s) {
    if (!JsonIsObject(update))
        return;
    s.updateState = JsonGetString(update, "state", kStateIdle);
    if (s.updateState == "ready")
        s.updateState = "available";
    s.updateCurrent = JsonGetString(update, "current", "");
    s.updateAvailable = JsonGetString(update, "available", "");
    s.updateProgress = JsonGetDouble(update, "progress", 0);
}

void ReadSessionControls(JsonRef controls, PanelSnapshot& s) {
    if (!JsonIsObject(controls))
        return;
    s.blockInput = JsonGetBool(controls, "blockInput", false);
    s.privacy = JsonGetBool(controls, "privacy", false);
}

}  // namespace

bool UpdateStateIsBusy(const std::string& state) {
    return state == "downloading" || state == "verifying" || state == "installing";
}

PanelSnapshot PanelSnapshotFromStatus(JsonRef status) {
    PanelSnapshot s;
    if (!JsonHasValue(status))
        return s;
    s.ok = true;
    s.elevated = JsonGetBool(status, "elevated", true);
    s.virtualDisplayDriverInstalled = JsonGetBool(status, "virtualDisplayDriverInstalled", false);
    ReadDisplays(status, s);
    ReadDirect(JsonGet(status, "direct"), s);
    ReadBridge(JsonGet(status, "bridge"), s);
    s.skippedUpdateVersion = JsonGetString(status, "skippedUpdateVersion", "");
    ReadUpdate(JsonGet(status, "update"), s);
    ReadSessionControls(JsonGet(status, "sessionControls"), s);
    s.remoteSeat = JsonIsObject(JsonGet(status, "seat"));
    return s;
}

PanelSnapshot MergePanelSnapshot(PanelSnapshot fresh, const PanelSnapshot& current,
                                 PanelUpdateMemory& memory, bool updateOperationRunning,
                                 const std::string& programVersion) {
    // The host's manual-update indication comes from check answers only, so
    // a status read must not forget it.
    fresh.manualKnown = current.manualKnown;
    fresh.manualText = current.manualText;
    if (fresh.ok) {
        if (fresh.updateState == kStateIdle && !updateOperationRunning)
            memory.lastCheck.reset();
        if (updateOperationRunning && fresh.updateState == kStateIdle) {
            fresh.updateState = current.updateState;
            fresh.updateProgress = current.updateProgress;
            fresh.updateAvailable = current.updateAvailable;
            fresh.updateCurrent = current.updateCurrent;
        }
        if (!fresh.updateAvailable.empty())
            memory.currentForTexts =
                fresh.updateCurrent.empty() ? programVersion : fresh.updateCurrent;
    } else if (memory.lastCheck && fresh.updateState == kStateIdle && !updateOperationRunning) {
        fresh.updateState = "available";
        fresh.updateAvailable = memory.lastCheck->available;
        fresh.updateCurrent = memory.lastCheck->currentVersion;
    }
    return fresh;
}

}  // namespace marlune

#include "host/api/host_updates.h"

#include <algorithm>
#include <mutex>

#include "update/version/program_version.h"

namespace marlune {

namespace {

std::mutex g_factoryMutex;
HostUpdatesFactory g_factory;

}  // namespace

void SetHostUpdatesFactory(HostUpdatesFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

std::unique_ptr<HostUpdates> CreateHostUpdates() {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    return g_factory ? g_factory() : nullptr;
}

UpdateState IdleUpdateState() {
    UpdateState state;
    state.current = program_version();
    return state;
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

void UpdateStateJson(JsonRef target, const UpdateState& state) {
    JsonSetString(target, "current", state.current);
    JsonSetString(target, "state", UpdateStateName(state.state));
    if (state.state == kUpdateDownloading) {
        JsonSetDouble(target, "progress", std::clamp(state.progress, 0.0, 1.0));
    }
    if (state.state == kUpdateError && !state.error.empty()) {
        JsonSetString(target, "error", state.error);
    }
    if (state.state != kUpdateIdle && !state.available.empty()) {
        JsonSetString(target, "available", state.available);
        if (!state.notes.empty()) {
            JsonSetString(target, "notes", state.notes);
        }
    }
    if (!state.manual.empty()) {
        JsonSetString(target, "manual", state.manual);
    }
}

}  // namespace marlune

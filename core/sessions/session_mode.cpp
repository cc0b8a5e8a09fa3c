#include "core/sessions/session_mode.h"

#include <unistd.h>

#include <mutex>
#include <optional>

#include "core/sessions/session_info.h"
#include "core/settings/settings_store.h"

namespace marlune {

namespace {

std::mutex g_modeMutex;
std::optional<bool> g_mode;

std::string WithSession(const char* base, uint32_t sessionId) {
    std::string name = base;
    if (MultiSessionMode()) {
        name += "." + std::to_string(sessionId);
    }
    return name;
}

}  // namespace

bool ComputeMultiSessionMode(JsonRef machineSettings, bool multiUserServer) {
    const std::string mode = JsonGetString(machineSettings, "sessions", "auto");
    if (mode == "on") {
        return true;
    }
    if (mode == "off") {
        return false;
    }
    return multiUserServer;
}

bool IsMultiUserRemoteDesktopServer() {
    // The session manager of the xrdp server starts a desktop session per
    // user; its configuration is what marks such a server.
    return access("/etc/xrdp/sesman.ini", F_OK) == 0;
}

bool MultiSessionMode() {
    std::lock_guard<std::mutex> lock(g_modeMutex);
    if (!g_mode) {
        JsonValue machine = LoadMachineSettings();
        g_mode = ComputeMultiSessionMode(machine, IsMultiUserRemoteDesktopServer());
    }
    return *g_mode;
}

void ResetMultiSessionModeForTesting() {
    std::lock_guard<std::mutex> lock(g_modeMutex);
    g_mode.reset();
}

bool IsSeatSession() {
    if (!MultiSessionMode()) {
        return false;
    }
    const uint32_t id = CurrentSessionId();
    return id >= 1 && id <= 0xFFFFFFFEu &&
           id != platform::CurrentSessionProvider().ActiveConsoleSessionId();
}

std::string HostMutexName(uint32_t sessionId) {
    return WithSession("Global\\Marlune.Host", sessionId);
}

std::string HostMutexName() {
    return HostMutexName(CurrentSessionId());
}

std::string ServiceStopEventName(uint32_t sessionId) {
    return WithSession("Global\\Marlune.ServiceStop", sessionId);
}

}  // namespace marlune

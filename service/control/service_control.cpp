#include "service/control/service_control.h"

#include <chrono>
#include <thread>

#include "core/filesystem/process_helpers.h"
#include "core/firewall/firewall_rules.h"
#include "platform/servicemanager/elevation.h"
#include "platform/servicemanager/service_manager.h"
#include "service/control/host_window.h"
#include "service/control/service_names.h"
#include "service/sas/sas_policy.h"

namespace marlune {

namespace {

using platform::CurrentServiceManager;
using platform::ServiceConfig;
using platform::ServiceState;
using platform::ServiceStatus;

// Every wait of these operations polls the manager at this interval.
constexpr uint32_t kPollMs = 100;
// WaitServiceRunning gives up 15 s after its first query.
constexpr int kRunningPolls = 15000 / kPollMs;
// A stop under way is waited for up to 10 s.
constexpr int kStopPendingPolls = 100;
// After installing or stopping, up to 5 s.
constexpr int kInstallPolls = 50;
// The elevated "--start-service" gets 30 s, the user's answer included.
constexpr uint32_t kElevatedStartMs = 30000;
constexpr char kStartServiceSwitch[] = "--start-service";

ServiceControlHooks DefaultHooks() {
    ServiceControlHooks hooks;
    hooks.sleep = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    hooks.ownExecutablePath = [] { return OwnExecutablePath(); };
    hooks.elevated = [] { return IsProcessElevated(); };
    hooks.ensureFirewallRules = [] { EnsureFirewallRules(); };
    hooks.closeHostWindow = [] { CloseHostWindow(); };
    hooks.restoreSasPolicy = [] { RestoreSasPolicy(); };
    return hooks;
}

ServiceControlHooks& Hooks() {
    static ServiceControlHooks hooks = DefaultHooks();
    return hooks;
}

void Sleep() {
    Hooks().sleep(kPollMs);
}

bool Started(int result) {
    return result == platform::kServiceOk || result == platform::kServiceAlreadyRunning;
}

// Running: true; stopped or a failed query: false; neither after 15 s: false.
bool WaitServiceRunning() {
    for (int i = 0; i <= kRunningPolls; ++i) {
        if (i > 0) {
            Sleep();
        }
        ServiceStatus status;
        if (CurrentServiceManager().QueryStatus(kMainServiceName, status) != platform::kServiceOk ||
            status.state == ServiceState::kStopped) {
            return false;
        }
        if (status.state == ServiceState::kRunning) {
            return true;
        }
    }
    return false;
}

bool PollUntilRunning(int polls) {
    for (int i = 0; i < polls; ++i) {
        Sleep();
        ServiceStatus status;
        if (CurrentServiceManager().QueryStatus(kMainServiceName, status) == platform::kServiceOk &&
            status.state == ServiceState::kRunning) {
            return true;
        }
    }
    return false;
}

ServiceConfig MainServiceConfig() {
    ServiceConfig config;
    config.displayName = kMainServiceDisplayName;
    config.description = kMainServiceDescription;
    config.commandLine = "\"" + Hooks().ownExecutablePath() + "\"" + kMainServiceSwitch;
    config.startType = platform::ServiceStartType::kAutomatic;
    config.after = {kMainServiceAfter};
    return config;
}

bool StartThroughElevation() {
    uint32_t exitCode = 1;
    return platform::CurrentElevator().RunElevatedAndWait(
               Hooks().ownExecutablePath(), {kStartServiceSwitch}, kElevatedStartMs, &exitCode) &&
           exitCode == 0;
}

}  // namespace

ServiceControlHooks& CurrentServiceControlHooks() {
    return Hooks();
}

void ResetServiceControlHooks() {
    Hooks() = DefaultHooks();
}

bool IsMainServiceInstalled() {
    ServiceStatus status;
    return CurrentServiceManager().QueryStatus(kMainServiceName, status) == platform::kServiceOk;
}

bool IsServiceUsable() {
    ServiceStatus status;
    if (CurrentServiceManager().QueryStatus(kMainServiceName, status) != platform::kServiceOk) {
        return false;
    }
    if (status.state == ServiceState::kStartPending || status.state == ServiceState::kRunning) {
        return true;
    }
    ServiceConfig config;
    if (CurrentServiceManager().QueryConfig(kMainServiceName, config) != platform::kServiceOk) {
        return true;
    }
    return config.startType != platform::ServiceStartType::kDisabled;
}

std::string CommandLineExecutable(std::string_view commandLine) {
    if (!commandLine.empty() && commandLine[0] == '"') {
        const size_t close = commandLine.find('"', 1);
        return close == std::string_view::npos ? std::string()
                                               : std::string(commandLine.substr(1, close - 1));
    }
    return std::string(commandLine.substr(0, commandLine.find(' ')));
}

std::string ServiceBinaryPath() {
    ServiceConfig config;
    if (CurrentServiceManager().QueryConfig(kMainServiceName, config) != platform::kServiceOk) {
        return {};
    }
    return CommandLineExecutable(config.commandLine);
}

bool EnsureMainServiceRunning(bool allowElevation) {
    platform::ServiceManager& manager = CurrentServiceManager();
    ServiceStatus status;
    if (manager.QueryStatus(kMainServiceName, status) != platform::kServiceOk) {
        return false;
    }
    for (int i = 0; i < kStopPendingPolls && status.state == ServiceState::kStopPending; ++i) {
        Sleep();
        if (manager.QueryStatus(kMainServiceName, status) != platform::kServiceOk) {
            return false;
        }
    }
    if (status.state != ServiceState::kStopped) {
        return WaitServiceRunning();
    }
    // Whether this process may start it shows only when it tries: polkit
    // answers for root and for an account granted the unit.
    if (Started(manager.Start(kMainServiceName))) {
        return WaitServiceRunning();
    }
    return allowElevation && StartThroughElevation() && WaitServiceRunning();
}

int StartMainServiceCommand() {
    platform::ServiceManager& manager = CurrentServiceManager();
    ServiceStatus status;
    const int found = manager.QueryStatus(kMainServiceName, status);
    if (found == platform::kServiceManagerUnavailable) {
        return 1;
    }
    if (found != platform::kServiceOk || status.markedForDelete) {
        return 2;
    }
    if (!Started(manager.Start(kMainServiceName))) {
        return 3;
    }
    return WaitServiceRunning() ? 0 : 4;
}

int InstallOrUpdateService() {
    Hooks().closeHostWindow();
    Hooks().ensureFirewallRules();
    platform::ServiceManager& manager = CurrentServiceManager();
    ServiceStatus status;
    const int found = manager.QueryStatus(kMainServiceName, status);
    if (found == platform::kServiceManagerUnavailable) {
        return 1;
    }
    const ServiceConfig config = MainServiceConfig();
    const bool present = found == platform::kServiceOk && !status.markedForDelete;
    const int written = present ? manager.Change(kMainServiceName, config)
                                : manager.Create(kMainServiceName, config);
    if (written != platform::kServiceOk) {
        // A present service whose configuration could not be renewed still
        // runs as it was; only a missing one is a failed creation.
        if (!present) {
            return 2;
        }
    }
    if (manager.QueryStatus(kMainServiceName, status) == platform::kServiceOk &&
        status.state == ServiceState::kRunning) {
        return 0;
    }
    if (!Started(manager.Start(kMainServiceName))) {
        return 3;
    }
    return PollUntilRunning(kInstallPolls) ? 0 : 4;
}

int UninstallService() {
    Hooks().restoreSasPolicy();
    platform::ServiceManager& manager = CurrentServiceManager();
    ServiceStatus status;
    const int found = manager.QueryStatus(kMainServiceName, status);
    if (found == platform::kServiceManagerUnavailable) {
        return 1;
    }
    if (found == platform::kServiceDoesNotExist) {
        return 0;
    }
    if (found != platform::kServiceOk) {
        return 2;
    }
    manager.Stop(kMainServiceName);
    for (int i = 0; i < kInstallPolls; ++i) {
        if (manager.QueryStatus(kMainServiceName, status) != platform::kServiceOk ||
            status.state == ServiceState::kStopped) {
            break;
        }
        Sleep();
    }
    const int deleted = manager.Delete(kMainServiceName);
    return (deleted == platform::kServiceOk || deleted == platform::kServiceMarkedForDelete ||
            deleted == platform::kServiceDoesNotExist)
               ? 0
               : 3;
}

}  // namespace marlune

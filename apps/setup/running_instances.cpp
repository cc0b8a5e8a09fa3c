#include "apps/setup/running_instances.h"

#include <signal.h>
#include <unistd.h>

#include "apps/setup/install_folder.h"
#include "apps/setup/install_hooks.h"
#include "apps/setup/install_places.h"
#include "apps/setup/setup_context.h"
#include "core/filesystem/process_helpers.h"
#include "core/text/path.h"
#include "platform/servicemanager/service_manager.h"

namespace marlune {

namespace {

// How long a terminated process is given to end.
constexpr int kTerminateWaitMs = 3000;
// A stopping service is looked at this often (about 6 s).
constexpr int kServiceStopPolls = 30;
constexpr uint32_t kServiceStopPollMs = 200;
// The pause after stopping, before files are replaced.
constexpr uint32_t kSettleMs = 250;

bool InScope(const std::string& exe, const std::string& scope) {
    return scope.empty() || (exe.size() > scope.size() &&
                             exe.compare(0, scope.size(), scope) == 0 && exe[scope.size()] == '/');
}

}  // namespace

void StopServiceAndWait(const std::string& name) {
    platform::ServiceManager& manager = platform::CurrentServiceManager();
    platform::ServiceStatus status;
    if (manager.QueryStatus(name, status) != platform::kServiceOk) {
        return;  // not installed, or no service manager to ask
    }
    manager.Stop(name);
    const InstallHooks hooks = CurrentInstallHooks();
    for (int i = 0; i < kServiceStopPolls; ++i) {
        hooks.sleepMs(kServiceStopPollMs);
        if (manager.QueryStatus(name, status) != platform::kServiceOk ||
            status.state == platform::ServiceState::kStopped) {
            return;
        }
    }
}

std::vector<pid_t> ProductProcesses() {
    std::vector<pid_t> found;
    const uint32_t parent = CurrentSetupContext().parentProcessId;
    const std::string scope = CurrentInstallPlaces().processScope;
    for (pid_t pid : ProcessIds()) {
        if (pid == getpid() || static_cast<uint32_t>(pid) == parent) {
            continue;
        }
        const std::string exe = ProcessExecutablePath(pid);
        if (!exe.empty() && NamesEqualNoCase(PathFileName(exe), kInstalledExecutableName) &&
            InScope(exe, scope)) {
            found.push_back(pid);
        }
    }
    return found;
}

void StopRunningInstances() {
    const InstallHooks hooks = CurrentInstallHooks();
    hooks.stopService(kServiceName);
    hooks.stopService(kSessionServiceName);
    SignalProcessesAndWait(ProductProcesses(), SIGKILL, kTerminateWaitMs);
    hooks.sleepMs(kSettleMs);
}

}  // namespace marlune

#include "apps/cli/cli_service.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "apps/setup/install_places.h"
#include "apps/setup/running_instances.h"
#include "apps/setup/setup_role.h"
#include "apps/tray/tray_start.h"
#include "core/filesystem/process_helpers.h"
#include "core/text/path.h"
#include "platform/identity/user_process.h"
#include "platform/ipc/named_mutex.h"
#include "platform/servicemanager/elevation.h"
#include "platform/servicemanager/service_manager.h"

namespace marlune {

namespace {

// The elevated systemctl is waited for this long when starting, stopping.
constexpr uint32_t kElevatedStartWaitMs = 15000;
constexpr uint32_t kElevatedStopWaitMs = 8000;
// Service state polls: 40 × 250 ms for running, 40 × 200 ms for stopped.
constexpr int kServicePolls = 40;
constexpr uint32_t kStartPollMs = 250;
constexpr uint32_t kStopPollMs = 200;
// How long the session's programs get to end.
constexpr int kProgramStopWaitMs = 4000;

bool ServiceIs(platform::ServiceManager& manager, platform::ServiceState wanted) {
    platform::ServiceStatus status;
    return manager.QueryStatus(kServiceName, status) == platform::kServiceOk &&
           status.state == wanted;
}

bool PollService(platform::ServiceManager& manager, platform::ServiceState wanted,
                 uint32_t intervalMs) {
    for (int i = 0; i < kServicePolls; ++i) {
        if (ServiceIs(manager, wanted)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    return ServiceIs(manager, wanted);
}

// systemctl <action> for the service, as root after the user agreed. The
// exit code, or nothing when no answer came in time.
bool RunSystemctlElevated(const char* action, uint32_t waitMs, uint32_t& code) {
    const std::string systemctl = platform::FindSystemProgram("systemctl");
    if (systemctl.empty()) {
        code = kExitUnknown;
        return true;
    }
    return platform::CurrentElevator().RunElevatedAndWait(
        systemctl, {action, platform::ServiceUnitName(kServiceName)}, waitMs, &code);
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One NUL-separated entry of a process's environment.
std::string EnvironmentOf(pid_t pid, const std::string& name) {
    const std::string env = ReadFileText("/proc/" + std::to_string(pid) + "/environ");
    const std::string prefix = name + "=";
    for (size_t at = 0; at < env.size();) {
        const size_t end = env.find('\0', at);
        const std::string entry = env.substr(at, end == std::string::npos ? end : end - at);
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            return entry.substr(prefix.size());
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return {};
}

// A host or tray: "--host", "--host --session", "--tray" or no argument.
bool IsHostOrTrayCommand(const std::string& cmdline) {
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();) {
        const size_t end = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, end == std::string::npos ? end : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    if (args.size() == 1)
        return true;
    return args.size() >= 2 && (args[1] == "--host" || args[1] == "--tray");
}

uid_t OwnerOf(pid_t pid) {
    struct stat st;
    const std::string dir = "/proc/" + std::to_string(pid);
    return stat(dir.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

}  // namespace

platform::Result<void> StartServiceForCli() {
    platform::ServiceManager& manager = platform::CurrentServiceManager();
    platform::ServiceStatus status;
    if (manager.QueryStatus(kServiceName, status) == platform::kServiceOk &&
        (status.state == platform::ServiceState::kRunning ||
         status.state == platform::ServiceState::kStartPending)) {
        return {};
    }
    const int started = manager.Start(kServiceName);
    if (started != platform::kServiceOk && started != platform::kServiceAlreadyRunning) {
        uint32_t code = kExitUnknown;
        const bool ended = RunSystemctlElevated("start", kElevatedStartWaitMs, code);
        if (ended && code == kElevationDismissed) {
            return platform::Error{
                "Administrator approval was cancelled while starting the Marlune service."};
        }
        if (!ended || code != 0) {
            return platform::Error{
                "Could not start the Marlune service (administrator privileges required)."};
        }
    }
    PollService(manager, platform::ServiceState::kRunning, kStartPollMs);
    return {};
}

platform::Result<bool> StopServiceForCli() {
    platform::ServiceManager& manager = platform::CurrentServiceManager();
    platform::ServiceStatus status;
    if (manager.QueryStatus(kServiceName, status) != platform::kServiceOk ||
        status.state == platform::ServiceState::kStopped) {
        return false;
    }
    const int result = manager.Stop(kServiceName);
    if (result != platform::kServiceOk && result != platform::kServiceNotActive) {
        uint32_t code = kExitUnknown;
        const bool ended = RunSystemctlElevated("stop", kElevatedStopWaitMs, code);
        if (!ended || code != 0) {
            return platform::Error{
                "Marlune is running as a Windows service. Run from an elevated terminal or "
                "approve UAC to stop it."};
        }
    }
    if (!PollService(manager, platform::ServiceState::kStopped, kStopPollMs)) {
        return platform::Error{"Timed out waiting for Marlune Windows service to stop."};
    }
    return true;
}

std::vector<pid_t> SessionProgramProcesses() {
    std::vector<pid_t> found;
    const char* ownRuntime = std::getenv("MARLUNE_RUNTIME_DIR");
    const std::string runtime = ownRuntime ? ownRuntime : "";
    for (pid_t pid : ProcessIds()) {
        if (pid == getpid() || OwnerOf(pid) != geteuid() ||
            PathFileName(ProcessExecutablePath(pid)) != kInstalledExecutableName) {
            continue;
        }
        if (IsHostOrTrayCommand(ReadFileText("/proc/" + std::to_string(pid) + "/cmdline")) &&
            EnvironmentOf(pid, "MARLUNE_RUNTIME_DIR") == runtime) {
            found.push_back(pid);
        }
    }
    return found;
}

bool StopSessionPrograms() {
    return SignalProcessesAndWait(SessionProgramProcesses(), SIGTERM, kProgramStopWaitMs) > 0;
}

bool TrayIsRunning() {
    return platform::NamedMutex::Exists(kTrayMutexName);
}

bool LaunchTray(const std::string& exe) {
    return StartDetached({exe, "--tray"});
}

}  // namespace marlune

#include "apps/cli/cli_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "apps/setup/install_places.h"
#include "core/filesystem/process_helpers.h"
#include "core/text/path.h"
#include "platform/fd/unique_fd.h"
#include "platform/identity/user_process.h"
#include "platform/ipc/named_mutex.h"
#include "platform/servicemanager/elevation.h"
#include "platform/servicemanager/service_manager.h"

namespace marlune {

namespace {

constexpr char kServiceName[] = "Marlune";
constexpr char kTrayMutexName[] = "Local\\Marlune.Tray";
// The elevated systemctl is waited for this long when starting, stopping.
constexpr uint32_t kElevatedStartWaitMs = 15000;
constexpr uint32_t kElevatedStopWaitMs = 8000;
// Service state polls: 40 × 250 ms for running, 40 × 200 ms for stopped.
constexpr int kServicePolls = 40;
constexpr uint32_t kStartPollMs = 250;
constexpr uint32_t kStopPollMs = 200;
// How long the session's programs get to end.
constexpr int kProgramStopWaitMs = 4000;
// pkexec's status when the user dismissed the dialog.
constexpr uint32_t kElevationDismissed = 126;

void SleepMs(uint32_t ms) {
    struct timespec ts {
        static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
    };
    nanosleep(&ts, nullptr);
}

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
        SleepMs(intervalMs);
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

bool StartServiceForCli(std::string& error) {
    platform::ServiceManager& manager = platform::CurrentServiceManager();
    platform::ServiceStatus status;
    if (manager.QueryStatus(kServiceName, status) == platform::kServiceOk &&
        (status.state == platform::ServiceState::kRunning ||
         status.state == platform::ServiceState::kStartPending)) {
        return true;
    }
    const int started = manager.Start(kServiceName);
    if (started != platform::kServiceOk && started != platform::kServiceAlreadyRunning) {
        uint32_t code = kExitUnknown;
        const bool ended = RunSystemctlElevated("start", kElevatedStartWaitMs, code);
        if (ended && code == kElevationDismissed) {
            error = "Administrator approval was cancelled while starting the Marlune service.";
            return false;
        }
        if (!ended || code != 0) {
            error = "Could not start the Marlune service (administrator privileges required).";
            return false;
        }
    }
    PollService(manager, platform::ServiceState::kRunning, kStartPollMs);
    return true;
}

bool StopServiceForCli(bool& stopped, std::string& error) {
    stopped = false;
    platform::ServiceManager& manager = platform::CurrentServiceManager();
    platform::ServiceStatus status;
    if (manager.QueryStatus(kServiceName, status) != platform::kServiceOk ||
        status.state == platform::ServiceState::kStopped) {
        return true;
    }
    const int result = manager.Stop(kServiceName);
    if (result != platform::kServiceOk && result != platform::kServiceNotActive) {
        uint32_t code = kExitUnknown;
        const bool ended = RunSystemctlElevated("stop", kElevatedStopWaitMs, code);
        if (!ended || code != 0) {
            error =
                "Marlune is running as a Windows service. Run from an elevated terminal or "
                "approve UAC to stop it.";
            return false;
        }
    }
    if (!PollService(manager, platform::ServiceState::kStopped, kStopPollMs)) {
        error = "Timed out waiting for Marlune Windows service to stop.";
        return false;
    }
    stopped = true;
    return true;
}

std::vector<pid_t> SessionProgramProcesses() {
    std::vector<pid_t> found;
    const char* ownRuntime = std::getenv("MARLUNE_RUNTIME_DIR");
    const std::string runtime = ownRuntime ? ownRuntime : "";
    DIR* proc = opendir("/proc");
    if (!proc) {
        return found;
    }
    while (struct dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long value = std::strtol(e->d_name, &end, 10);
        const pid_t pid = static_cast<pid_t>(value);
        if (!end || *end != '\0' || value <= 0 || pid == getpid() || OwnerOf(pid) != geteuid()) {
            continue;
        }
        char exe[4096];
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
        if (n <= 0)
            continue;
        // A replaced executable keeps its name with " (deleted)" appended.
        const std::string name = PathFileName(std::string(exe, static_cast<size_t>(n)));
        if (name != kInstalledExecutableName &&
            name != std::string(kInstalledExecutableName) + " (deleted)") {
            continue;
        }
        if (IsHostOrTrayCommand(ReadFileText("/proc/" + std::to_string(pid) + "/cmdline")) &&
            EnvironmentOf(pid, "MARLUNE_RUNTIME_DIR") == runtime) {
            found.push_back(pid);
        }
    }
    closedir(proc);
    return found;
}

bool StopSessionPrograms() {
    std::vector<platform::UniqueFd> ending;
    for (pid_t pid : SessionProgramProcesses()) {
        platform::UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        if (fd.Get() >= 0 && syscall(SYS_pidfd_send_signal, fd.Get(), SIGTERM, nullptr, 0) == 0) {
            ending.push_back(std::move(fd));
        }
    }
    for (platform::UniqueFd& fd : ending) {
        struct pollfd p {
            fd.Get(), POLLIN, 0
        };
        poll(&p, 1, kProgramStopWaitMs);
    }
    return !ending.empty();
}

bool TrayIsRunning() {
    return platform::NamedMutex::Exists(kTrayMutexName);
}

bool LaunchTray(const std::string& exe) {
    return StartDetached({exe, "--tray"});
}

}  // namespace marlune

#include "apps/setup/running_instances.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "apps/setup/install_folder.h"
#include "apps/setup/install_hooks.h"
#include "apps/setup/install_places.h"
#include "apps/setup/setup_context.h"
#include "core/text/path.h"
#include "platform/fd/unique_fd.h"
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

// The executable of a process; the kernel marks a replaced one.
std::string ProcessExecutable(pid_t pid) {
    char buf[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) {
        return {};
    }
    std::string path(buf, static_cast<size_t>(n));
    constexpr char kDeleted[] = " (deleted)";
    const size_t suffix = sizeof kDeleted - 1;
    if (path.size() > suffix && path.compare(path.size() - suffix, suffix, kDeleted) == 0) {
        path.resize(path.size() - suffix);
    }
    return path;
}

bool InScope(const std::string& exe, const std::string& scope) {
    return scope.empty() || (exe.size() > scope.size() &&
                             exe.compare(0, scope.size(), scope) == 0 && exe[scope.size()] == '/');
}

// Terminated through a pidfd, so a recycled pid is never signalled.
void TerminateAndWait(pid_t pid) {
    platform::UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (fd.Get() < 0 || syscall(SYS_pidfd_send_signal, fd.Get(), SIGKILL, nullptr, 0) != 0) {
        return;
    }
    struct pollfd p {
        fd.Get(), POLLIN, 0
    };
    poll(&p, 1, kTerminateWaitMs);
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
    DIR* proc = opendir("/proc");
    if (!proc) {
        return found;
    }
    while (struct dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0 || pid == getpid() ||
            static_cast<uint32_t>(pid) == parent) {
            continue;
        }
        const std::string exe = ProcessExecutable(static_cast<pid_t>(pid));
        if (!exe.empty() && NamesEqualNoCase(PathFileName(exe), kInstalledExecutableName) &&
            InScope(exe, scope)) {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    return found;
}

void StopRunningInstances() {
    const InstallHooks hooks = CurrentInstallHooks();
    hooks.stopService(kServiceName);
    hooks.stopService(kSessionServiceName);
    for (pid_t pid : ProductProcesses()) {
        TerminateAndWait(pid);
    }
    hooks.sleepMs(kSettleMs);
}

}  // namespace marlune

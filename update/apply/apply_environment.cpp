#include <signal.h>
#include <unistd.h>

#include <climits>

#include "core/prefs/device_identity.h"
#include "core/sessions/session_mode.h"
#include "core/sessionuser/session_user.h"
#include "core/text/path.h"
#include "platform/clock/host_clock.h"
#include "platform/identity/accounts.h"
#include "platform/identity/impersonation.h"
#include "platform/identity/user_process.h"
#include "platform/ipc/named_mutex.h"
#include "platform/registry/registry_store.h"
#include "platform/servicemanager/service_manager.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_windows.h"
#include "update/apply/apply_files.h"
#include "update/apply/apply_helper.h"
#include "update/staging/detached_process.h"
#include "update/staging/update_files.h"
#include "update/staging/update_folder.h"

namespace marlune {

namespace {

// A service gets 40 looks, 250 ms apart, to stop.
constexpr int kServiceStopPolls = 40;
constexpr uint32_t kServiceStopPollMs = 250;
// "--session-setup" answers 23 while the previous session service is
// still being removed: asked again every 500 ms for 15 s.
constexpr int kSessionSetupRetry = 23;
constexpr int64_t kSessionSetupRetryForMs = 15000;
constexpr uint32_t kSessionSetupRetryMs = 500;
constexpr uint32_t kRunAndWaitMs = 30000;
// The running host gets 15 s to close on request, 5 more once killed.
constexpr int64_t kCloseHostMs = 15000;
constexpr int64_t kKilledHostMs = 5000;
constexpr uint32_t kProcessPollMs = 100;
// A window whose process cannot be told is looked at again a moment later.
constexpr uint32_t kUnknownProcessSleepMs = 500;
constexpr int64_t kHostMutexWaitMs = 10000;
constexpr uint32_t kHostMutexPollMs = 200;
constexpr char kHostWindowClass[] = "MarluneHost";
constexpr char kProductKey[] = "Software\\Marlune";
constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Marlune";

void SleepMs(uint32_t ms) {
    usleep(ms * 1000);
}

void StopServiceAndWait(const std::string& name) {
    platform::ServiceManager& manager = platform::CurrentServiceManager();
    platform::ServiceStatus status;
    if (manager.QueryStatus(name, status) != platform::kServiceOk ||
        status.state == platform::ServiceState::kStopped)
        return;
    manager.Stop(name);
    for (int i = 0; i < kServiceStopPolls; ++i) {
        SleepMs(kServiceStopPollMs);
        if (manager.QueryStatus(name, status) != platform::kServiceOk ||
            status.state == platform::ServiceState::kStopped)
            return;
    }
}

std::string ProcessImagePath(pid_t pid) {
    char buffer[PATH_MAX];
    const ssize_t n =
        readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The process of the first host window, or 0 when there is none.
pid_t HostWindowProcessId() {
    std::unique_ptr<x11::Connection> c = x11::Connection::Open();
    if (!c)
        return 0;
    for (unsigned long window : x11::FindWindowsOfClass(*c, kHostWindowClass)) {
        if (auto pid = x11::WindowProcessId(*c, window))
            return static_cast<pid_t>(*pid);
    }
    return 0;
}

bool HostWindowExists() {
    std::unique_ptr<x11::Connection> c = x11::Connection::Open();
    return c && !x11::FindWindowsOfClass(*c, kHostWindowClass).empty();
}

bool WaitForExit(pid_t pid, int64_t until) {
    while (platform::host_clock::MonotonicMs() < until) {
        if (kill(pid, 0) != 0)
            return true;
        SleepMs(kProcessPollMs);
    }
    return kill(pid, 0) != 0;
}

bool CloseRunningHost(const std::string& program) {
    const int64_t until = platform::host_clock::MonotonicMs() + kCloseHostMs;
    while (platform::host_clock::MonotonicMs() < until) {
        std::unique_ptr<x11::Connection> c = x11::Connection::Open();
        const std::vector<unsigned long> windows =
            c ? x11::FindWindowsOfClass(*c, kHostWindowClass) : std::vector<unsigned long>{};
        if (windows.empty())
            return true;
        const auto pid = x11::WindowProcessId(*c, windows.front());
        if (!pid) {
            SleepMs(kUnknownProcessSleepMs);
            continue;
        }
        if (!SamePath(ProcessImagePath(static_cast<pid_t>(*pid)), program))
            return false;  // another copy runs
        x11::RequestWindowClose(*c, windows.front());
        if (!WaitForExit(static_cast<pid_t>(*pid), until)) {
            kill(static_cast<pid_t>(*pid), SIGKILL);
            WaitForExit(static_cast<pid_t>(*pid),
                        platform::host_clock::MonotonicMs() + kKilledHostMs);
        }
    }
    return !HostWindowExists();
}

void WaitHostMutexGone() {
    const int64_t until = platform::host_clock::MonotonicMs() + kHostMutexWaitMs;
    while (platform::host_clock::MonotonicMs() < until &&
           platform::NamedMutex::Exists(HostMutexName()))
        SleepMs(kHostMutexPollMs);
}

bool LaunchTray(const std::string& program) {
    return SpawnDetached({program, "--tray"}, PathParent(program)) > 0;
}

int RunAndWait(const std::string& program, const std::vector<std::string>& args) {
    platform::ChildCommand command;
    command.program = program;
    command.args = args;
    const platform::ChildOutcome outcome = platform::RunChild(command, kRunAndWaitMs, 0);
    return outcome.started && outcome.finished ? outcome.exitCode : -1;
}

void WriteRegistryVersion(const std::string& version) {
    if (version.empty())
        return;
    const platform::RegistryStore machine = platform::RegistryStore::Machine();
    machine.SetString(kProductKey, "Version", version);
    std::string name;
    if (machine.GetString(kUninstallKey, "DisplayName", name) == platform::kRegistryOk)
        machine.SetString(kUninstallKey, "DisplayVersion", version);
}

std::optional<platform::UserAccount> AccountOf(const std::string& sid) {
    const auto uid = platform::UidForSid(sid);
    return uid ? platform::LookupUser(*uid) : std::nullopt;
}

bool ReplaceUserCopy(const std::string& sid, const std::string& copy, int staged) {
    const auto user = AccountOf(sid);
    if (!user)
        return false;
    platform::ScopedImpersonation as(*user);
    if (!as.ok())
        return false;
    const std::string previous = copy + ".previous";
    RemoveOrSetAside(previous, static_cast<uint64_t>(platform::host_clock::MonotonicMs()));
    if (!MoveWriteThrough(copy, previous))
        return false;
    if (CopyHandleToNewFile(staged, copy, kProgramFileMode) < 0) {
        MoveWriteThrough(previous, copy);
        return false;
    }
    return true;
}

void RestoreUserCopy(const std::string& sid, const std::string& copy) {
    const auto user = AccountOf(sid);
    if (!user)
        return;
    platform::ScopedImpersonation as(*user);
    const std::string previous = copy + ".previous";
    if (!as.ok() || access(previous.c_str(), F_OK) != 0)
        return;
    RemoveOrSetAside(copy, static_cast<uint64_t>(platform::host_clock::MonotonicMs()));
    MoveWriteThrough(previous, copy);
}

std::string SessionUserSid() {
    const auto user = session_user_token();
    return user ? platform::SidForUid(user->uid) : std::string();
}

}  // namespace

ApplyEnvironment SystemApplyEnvironment() {
    ApplyEnvironment env;
    env.helperExecutable = own_exe_path();
    env.localSystem = platform::ProcessIsMachineAccount();
    env.userUpdatesFolder = UserUpdatesFolder;
    env.stopServiceAndWait = StopServiceAndWait;
    env.startService = [](const std::string& name) {
        platform::CurrentServiceManager().Start(name);
    };
    env.runSessionSetup = [](const std::string& program, const std::string& sid) {
        const int64_t start = platform::host_clock::MonotonicMs();
        int code = RunAndWait(program, {"--session-setup", sid});
        while (code == kSessionSetupRetry &&
               platform::host_clock::MonotonicMs() - start < kSessionSetupRetryForMs) {
            SleepMs(kSessionSetupRetryMs);
            code = RunAndWait(program, {"--session-setup", sid});
        }
        return code == 0;
    };
    env.sessionUserSid = SessionUserSid;
    env.hostWindowProgram = [] {
        const pid_t pid = HostWindowProcessId();
        return pid > 0 ? ProcessImagePath(pid) : std::string();
    };
    env.replaceUserCopy = ReplaceUserCopy;
    env.restoreUserCopy = RestoreUserCopy;
    env.closeRunningHost = CloseRunningHost;
    env.waitHostMutexGone = WaitHostMutexGone;
    env.launchTray = LaunchTray;
    env.writeRegistryVersion = WriteRegistryVersion;
    env.tickMs = platform::host_clock::MonotonicMs;
    env.sleepMs = SleepMs;
    return env;
}

}  // namespace marlune

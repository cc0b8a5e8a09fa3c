#include "service/control/session_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/filesystem/process_helpers.h"
#include "core/identity/identity.h"
#include "core/system/system_services.h"
#include "core/text/file.h"
#include "core/text/path.h"
#include "platform/folders/known_folders.h"
#include "platform/identity/accounts.h"
#include "platform/servicemanager/service_manager.h"
#include "service/control/process_identity.h"
#include "service/control/service_control.h"
#include "service/control/service_names.h"

namespace marlune {

namespace {

using platform::CurrentServiceManager;

constexpr uint32_t kPollMs = 100;
constexpr int kStartPolls = 100;

enum SetupResult : int {
    kSetupOk = 0,
    kSetupBadFolder = 3,
    kSetupNotElevated = 5,
    kSetupCopyFailed = 20,
    kSetupNoManager = 21,
    kSetupStillRunning = 22,
    kSetupMarkedForDelete = 23,
    kSetupCreateFailed = 24,
    kSetupNoAccount = 25,
    kSetupGrantFailed = 26,
    kSetupBadSid = 87,
};

// The folder a root service runs its program from must be root's own: a
// folder another account could write to would let it swap the program.
bool UsableCopyFolder(const std::string& folder) {
    struct stat st {};
    return IsDirectory(folder) && !IsReparsePoint(folder) && !IsReparsePoint(PathParent(folder)) &&
           lstat(folder.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

// Copies the file beside the target and moves it over it in one step, so
// that a session service still running from the old copy keeps its file.
bool CopyExecutable(const std::string& from, const std::string& to) {
    const std::string temp = to + ".new";
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
    bool ok = out >= 0;
    char buf[65536];
    while (ok) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) {
            break;
        }
        ok = n > 0 && write(out, buf, static_cast<size_t>(n)) == n;
    }
    close(in);
    if (out >= 0) {
        ok = ok && fchmod(out, 0755) == 0 && fsync(out) == 0;
        close(out);
    }
    ok = ok && rename(temp.c_str(), to.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
    }
    return ok;
}

platform::ServiceConfig SessionServiceConfig(const std::string& copy) {
    platform::ServiceConfig config;
    config.displayName = kSessionServiceDisplayName;
    config.description = kSessionServiceDescription;
    config.commandLine = "\"" + copy + "\"" + kSessionServiceSwitch;
    config.startType = platform::ServiceStartType::kDemand;
    return config;
}

// Step 5: a previous session service is removed, unless it still runs.
int RemovePreviousService() {
    platform::ServiceStatus status;
    if (CurrentServiceManager().QueryStatus(kSessionServiceName, status) == platform::kServiceOk &&
        !status.markedForDelete && status.state != platform::ServiceState::kStopped) {
        return kSetupStillRunning;
    }
    CurrentServiceManager().Delete(kSessionServiceName);
    return kSetupOk;
}

int CreateAndGrant(const std::string& copy, std::string_view sid) {
    platform::ServiceManager& manager = CurrentServiceManager();
    const int created = manager.Create(kSessionServiceName, SessionServiceConfig(copy));
    if (created == platform::kServiceMarkedForDelete) {
        return kSetupMarkedForDelete;
    }
    if (created != platform::kServiceOk) {
        return created == platform::kServiceManagerUnavailable ? kSetupNoManager
                                                               : kSetupCreateFailed;
    }
    const std::optional<uid_t> uid = platform::UidForSid(sid);
    if (!uid) {
        manager.Delete(kSessionServiceName);
        return kSetupNoAccount;
    }
    if (manager.GrantStartStop(kSessionServiceName, *uid) != platform::kServiceOk) {
        manager.Delete(kSessionServiceName);
        return kSetupGrantFailed;
    }
    return kSetupOk;
}

}  // namespace

std::string SessionCopyFolder() {
    const std::string programs = platform::KnownFolderPath(platform::KnownFolder::ProgramFiles);
    if (programs.empty()) {
        return {};
    }
    return PathJoin(PathJoin(programs, kProductFolderName), kSessionCopyFolderName);
}

std::string SessionCopyPath() {
    const std::string folder = SessionCopyFolder();
    return folder.empty() ? std::string() : PathJoin(folder, kSessionCopyFileName);
}

int SetupSessionService(std::string_view sid) {
    ServiceControlHooks& hooks = CurrentServiceControlHooks();
    if (!hooks.elevated()) {
        return kSetupNotElevated;
    }
    if (!IsValidSidText(sid)) {
        return kSetupBadSid;
    }
    const std::string folder = SessionCopyFolder();
    if (folder.empty() || !CreateDirectoryTree(folder) || !UsableCopyFolder(folder)) {
        return kSetupBadFolder;
    }
    const std::string copy = PathJoin(folder, kSessionCopyFileName);
    const std::string own = hooks.ownExecutablePath();
    if (!IsSameFile(own, copy) && !CopyExecutable(own, copy)) {
        return kSetupCopyFailed;
    }
    platform::ServiceStatus probe;
    if (CurrentServiceManager().QueryStatus(kSessionServiceName, probe) ==
        platform::kServiceManagerUnavailable) {
        return kSetupNoManager;
    }
    const int removed = RemovePreviousService();
    if (removed != kSetupOk) {
        return removed;
    }
    return CreateAndGrant(copy, sid);
}

bool StartSessionService() {
    platform::ServiceManager& manager = CurrentServiceManager();
    const int started = manager.Start(kSessionServiceName);
    if (started != platform::kServiceOk && started != platform::kServiceAlreadyRunning) {
        return false;
    }
    for (int i = 0; i < kStartPolls; ++i) {
        platform::ServiceStatus status;
        if (manager.QueryStatus(kSessionServiceName, status) != platform::kServiceOk ||
            status.state == platform::ServiceState::kStopped) {
            return false;
        }
        if (status.state == platform::ServiceState::kRunning) {
            return true;
        }
        CurrentServiceControlHooks().sleep(kPollMs);
    }
    return false;
}

}  // namespace marlune

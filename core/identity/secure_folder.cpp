#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "core/identity/identity.h"
#include "core/system/system_services.h"
#include "platform/clock/host_clock.h"

namespace marlune {

namespace {

uint64_t TickMs() {
    return static_cast<uint64_t>(platform::host_clock::MonotonicMs());
}

}  // namespace

bool IsOwnedBySystemOrAdmins(std::string_view path) {
    struct stat st {};
    return !path.empty() && lstat(std::string(path).c_str(), &st) == 0 && st.st_uid == 0;
}

bool ApplySecureFolderAcl(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    // Through a descriptor opened without following links, so a folder
    // swapped for a link meanwhile is refused instead of its target changed.
    int fd = open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = fchown(fd, 0, 0) == 0 && fchmod(fd, 0700) == 0;
    close(fd);
    return ok;
}

bool EnsureSecureFolder(std::string_view pathView) {
    EnablePrivilege("SeTakeOwnershipPrivilege");
    EnablePrivilege("SeRestorePrivilege");
    if (pathView.empty()) {
        return false;
    }
    const std::string path(pathView);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        const bool plainDir = S_ISDIR(st.st_mode);
        if (plainDir && st.st_uid == 0) {
            return ApplySecureFolderAcl(path);
        }
        if (plainDir) {
            ApplySecureFolderAcl(path);
        }
        // Never replaces anything that already carries the aside name.
        const std::string aside = path + ".non-sicura-" + std::to_string(TickMs());
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            return false;
        }
    }
    if (mkdir(path.c_str(), 0700) != 0) {
        return false;
    }
    // mkdir honours the umask and the creator's ids; set both explicitly.
    ApplySecureFolderAcl(path);
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0;
}

}  // namespace marlune

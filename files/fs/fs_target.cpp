#include "files/fs/fs_target.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

#include "files/fs/drive_paths.h"
#include "platform/errors/win32_error.h"

namespace marlune {

namespace {

bool UnderRoot(std::string_view native, std::string_view root) {
    return native.substr(0, root.size()) == root &&
           (native.size() == root.size() || native[root.size()] == '/');
}

// The kernel's own trees: whoever the thread acts as, /proc/self is the
// host's own process (its open files, its memory, its environment), and
// both trees show more of the PC than a user's files. A link or a mount
// elsewhere that leads into them is told by its file system.
bool InKernelTree(const std::string& native) {
    if (UnderRoot(native, "/proc") || UnderRoot(native, "/sys")) {
        return true;
    }
    std::string probe = native;
    struct statfs fs {};
    while (statfs(probe.c_str(), &fs) != 0) {
        const size_t slash = probe.find_last_of('/');
        if ((errno != ENOENT && errno != ENOTDIR) || slash == std::string::npos || slash == 0) {
            return false;  // the operation itself meets the same error
        }
        probe.resize(slash);  // an item still to be made: where it would go
    }
    return fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC;
}

}  // namespace

std::optional<FsTarget> ResolveFsTarget(std::string_view text, FsError& error) {
    auto path = ParseDrivePath(text);
    if (!path) {
        error = FsBadPathError();
        return std::nullopt;
    }
    return ResolveFsDrivePath(std::move(*path), error);
}

std::optional<FsTarget> ResolveFsDrivePath(std::string drivePath, FsError& error) {
    auto native = DrivePathToNative(drivePath);
    if (!native) {
        error = FsErrorFromWin32(platform::kErrorPathNotFound);
        return std::nullopt;
    }
    if (InKernelTree(*native)) {
        error = FsDeniedError();
        return std::nullopt;
    }
    return FsTarget{std::move(drivePath), std::move(*native)};
}

int64_t FsUnixSeconds(const struct stat& st) {
    return st.st_mtim.tv_sec > 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : 0;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL) {
        return errno;
    }
    // The file system has no exclusive rename (NFS, FUSE): look first. Two
    // movers onto one free name can still race here, as they could with a
    // plain rename.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
        return EEXIST;
    }
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace marlune

#include "files/fs/fs_target.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "files/fs/drive_paths.h"
#include "platform/errors/win32_error.h"

namespace marlune {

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

#include "apps/setup/secure_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/filesystem/file_helpers.h"
#include "core/text/path.h"
#include "platform/clock/host_clock.h"
#include "platform/errors/win32_error.h"

namespace marlune {

namespace {

constexpr char kStagingPrefix[] = "Marlune-elev-";
constexpr int kStagingAttempts = 32;
// The step between names tried when one is taken (the golden-ratio
// increment, so that consecutive seeds never meet).
constexpr uint64_t kStagingNameStep = 0x61C8864680B583EBull;

// Owner and mode of the entry name in dirFd and, for a real folder, of
// everything below it. Returns 0 or the errno of the first failure.
int SecureAt(int dirFd, const char* name) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (S_ISLNK(st.st_mode)) {
        return fchownat(dirFd, name, 0, 0, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }
    const int fd =
        openat(dirFd, name,
               O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : O_PATH));
    if (fd < 0) {
        return errno;
    }
    int result = 0;
    const mode_t mode = S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR) ? 0755 : 0644;
    if (S_ISDIR(st.st_mode)) {
        if (fchown(fd, 0, 0) != 0 || fchmod(fd, mode) != 0) {
            result = errno;
        }
        DIR* dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            return result ? result : errno;
        }
        std::vector<std::string> names;
        while (struct dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.emplace_back(e->d_name);
            }
        }
        for (const std::string& child : names) {
            const int r = SecureAt(dirfd(dir), child.c_str());
            result = result ? result : r;
        }
        closedir(dir);
        return result;
    }
    close(fd);
    if (S_ISREG(st.st_mode) && (fchownat(dirFd, name, 0, 0, AT_SYMLINK_NOFOLLOW) != 0 ||
                                fchmodat(dirFd, name, mode, 0) != 0)) {
        result = errno;
    }
    return result;
}

uint64_t StagingSeed() {
    const uint64_t us = static_cast<uint64_t>(platform::host_clock::MonotonicUs());
    const uint64_t ms = us / 1000u;
    return ms ^ (static_cast<uint64_t>(getpid()) << 32) ^ us;
}

}  // namespace

platform::Result<void> SecureFolder(const std::string& path) {
    const int r = SecureAt(AT_FDCWD, path.c_str());
    if (r != 0) {
        return platform::Error{"Could not secure install directory permissions (err " +
                               std::to_string(platform::Win32ErrorFromErrno(r)) + ")."};
    }
    return {};
}

platform::Result<std::string> CreateProtectedStagingFolder() {
    const std::string temp = TempFolderPath();
    uint64_t n = StagingSeed();
    for (int attempt = 0; !temp.empty() && attempt < kStagingAttempts; ++attempt) {
        const std::string candidate = PathJoin(temp, kStagingPrefix + std::to_string(n));
        if (mkdir(candidate.c_str(), 0700) == 0) {
            if (platform::Result<void> secured = SecureFolder(candidate); !secured) {
                rmdir(candidate.c_str());
                return platform::Error{secured.error()};
            }
            return candidate;
        }
        if (errno != EEXIST) {
            break;
        }
        n -= kStagingNameStep;
    }
    return platform::Error{"Could not create protected staging directory."};
}

}  // namespace marlune

#include "update/apply/apply_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/text/path.h"
#include "platform/fd/unique_fd.h"

namespace marlune {

namespace {

constexpr size_t kCopyBlockBytes = 65536;
// A program file: its owner may run it, others may read and run it.
constexpr mode_t kProgramMode = 0755;

void FlushFolderOf(const std::string& path) {
    platform::UniqueFd fd(open(PathParent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0)
        fsync(fd.Get());
}

bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool CopyAll(int source, int target) {
    std::vector<char> block(kCopyBlockBytes);
    for (;;) {
        const ssize_t n = read(source, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return fsync(target) == 0;
        if (!WriteAll(target, block.data(), static_cast<size_t>(n)))
            return false;
    }
}

}  // namespace

bool MoveWriteThrough(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0)
        return false;
    FlushFolderOf(to);
    return true;
}

bool CopyHandleToNewFile(int source, const std::string& target) {
    if (lseek(source, 0, SEEK_SET) != 0)
        return false;
    bool ok = false;
    {
        platform::UniqueFd out(open(
            target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kProgramMode));
        if (out.Get() < 0)
            return false;
        ok = CopyAll(source, out.Get());
    }
    if (!ok) {
        unlink(target.c_str());
        return false;
    }
    FlushFolderOf(target);
    return true;
}

bool CopyFileToNewFile(const std::string& source, const std::string& target) {
    platform::UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    return in.Get() >= 0 && CopyHandleToNewFile(in.Get(), target);
}

void RemoveOrSetAside(const std::string& path, uint64_t tick) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || unlink(path.c_str()) == 0)
        return;
    rename(path.c_str(), (path + "." + std::to_string(tick) + ".old").c_str());
}

bool IsPathInside(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() <= folder.size() ||
        path.compare(0, folder.size(), folder) != 0)
        return false;
    return folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace marlune

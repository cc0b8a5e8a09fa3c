/*
 * Builds the file names used in the update folder and does the durable writes, copies and bounded
 * reads on it. Names derived from a version or digest come out empty when that input is malformed.
 * Replacing a file follows one pattern: fill a ".tmp" sibling, flush it, rename it over the target
 * and flush the folder, so a reader sees either the old content or the complete new one.
 */
#include "update/staging/update_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/download/download_common.h"
#include "platform/fd/unique_fd.h"
#include "update/manifest/version_text.h"

namespace marlune {

namespace {

constexpr size_t kSha256HexChars = 64;

constexpr size_t kCopyBlockBytes = 65536;

// A bare name such as "a" lies in ".", and "/a" lies in "/", where cutting at the slash would
// leave an empty path.
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int64_t CopyAll(int source, int target) {
    std::vector<char> block(kCopyBlockBytes);
    int64_t total = 0;
    for (;;) {
        const ssize_t n = read(source, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of input is the only way to succeed, and the count is returned only once fsync has
        // confirmed the data; an interrupted read is simply repeated.
        if (n == 0)
            return fsync(target) == 0 ? total : -1;
        if (!WriteAll(target, block.data(), static_cast<size_t>(n)))
            return -1;
        total += n;
    }
}

std::string VersionedName(const std::string& prefix, const std::string& version,
                          const std::string& suffix) {
    return IsValidVersionText(version) ? prefix + version + suffix : std::string();
}

}  // namespace

bool IsSha256Hex(const std::string& text) {
    return text.size() == kSha256HexChars && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string PartFileName(const std::string& sha256) {
    return IsSha256Hex(sha256) ? sha256 + ".part" : std::string();
}
std::string PackageFileName(const std::string& version) {
    return VersionedName("", version, ".exe");
}
std::string ManifestFileName(const std::string& version) {
    return VersionedName("", version, ".jws");
}
std::string HealthyMarkerName(const std::string& version) {
    return VersionedName(kHealthyMarkerPrefix, version, "");
}
std::string StartedMarkerName(const std::string& version) {
    return VersionedName(kStartedMarkerPrefix, version, "");
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes) {
    if (path.empty())
        return false;
    const std::string temp = path + ".tmp";
    // A temporary file left by an interrupted run would make the O_EXCL open below fail.
    unlink(temp.c_str());
    bool ok = false;
    {
        platform::UniqueFd fd(
            open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        ok =
            fd.Get() >= 0 && WriteAll(fd.Get(), bytes.data(), bytes.size()) && fsync(fd.Get()) == 0;
    }
    // The descriptor is already closed and the data flushed here, so the new name cannot come to
    // stand for content that was not yet written out.
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    FlushFolderOf(path);
    return true;
}

void FlushFolderOf(const std::string& path) {
    platform::UniqueFd fd(open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0)
        fsync(fd.Get());
}

int64_t CopyHandleToNewFile(int source, const std::string& target, mode_t mode) {
    // The descriptor may have been read before, so copying starts by rewinding it; a source that
    // cannot seek, such as a pipe, is refused.
    if (lseek(source, 0, SEEK_SET) != 0)
        return -1;
    int64_t copied = -1;
    {
        platform::UniqueFd out(
            open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        // Nothing is unlinked on this path: the open may have failed because the target already
        // exists, and that file belongs to someone else.
        if (out.Get() < 0)
            return -1;
        copied = CopyAll(source, out.Get());
    }
    if (copied < 0) {
        unlink(target.c_str());
        return -1;
    }
    FlushFolderOf(target);
    return copied;
}

bool CopyFileToNewFile(const std::string& source, const std::string& target, mode_t mode) {
    platform::UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    return in.Get() >= 0 && CopyHandleToNewFile(in.Get(), target, mode) >= 0;
}

bool CopyFileReplacing(const std::string& source, const std::string& target, mode_t mode) {
    const std::string temp = target + ".tmp";
    unlink(temp.c_str());
    if (!CopyFileToNewFile(source, temp, mode) || rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    FlushFolderOf(target);
    return true;
}

bool ReadFileBounded(const std::string& path, size_t limit, std::string* bytes) {
    bytes->clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test then rejects.
    // fstat looks at the opened descriptor, so the checks apply to the very file that is read.
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > limit)
        return false;
    std::string data(static_cast<size_t>(st.st_size), '\0');
    const ssize_t n = data.empty() ? 0 : read(fd.Get(), data.data(), data.size());
    // A short read, as when the file shrank after fstat, counts as failure and leaves the output
    // empty. An empty file succeeds with no bytes.
    if (n != static_cast<ssize_t>(data.size()))
        return false;
    *bytes = std::move(data);
    return true;
}

}  // namespace marlune

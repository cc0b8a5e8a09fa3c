#include "update/staging/update_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fd/unique_fd.h"
#include "update/manifest/version_text.h"

namespace marlune {

namespace {

constexpr size_t kSha256HexChars = 64;

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool FlushFolder(const std::string& folder) {
    platform::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && fsync(fd.Get()) == 0;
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
    unlink(temp.c_str());
    bool ok = false;
    {
        platform::UniqueFd fd(
            open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        ok = fd.Get() >= 0 && WriteAll(fd.Get(), bytes) && fsync(fd.Get()) == 0;
    }
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    FlushFolder(ParentFolder(path));
    return true;
}

bool ReadFileBounded(const std::string& path, size_t limit, std::string* bytes) {
    bytes->clear();
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > limit)
        return false;
    std::string data(static_cast<size_t>(st.st_size), '\0');
    const ssize_t n = data.empty() ? 0 : read(fd.Get(), data.data(), data.size());
    if (n != static_cast<ssize_t>(data.size()))
        return false;
    *bytes = std::move(data);
    return true;
}

}  // namespace marlune

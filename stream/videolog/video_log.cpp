#include "stream/videolog/video_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/folders/known_folders.h"

namespace marlune {

namespace {

constexpr const char* kProductFolder = "Marlune";
constexpr const char* kFileName = "video.log";

}  // namespace

VideoLog::VideoLog(std::string dataRoot, Clock clock)
    : root_(std::move(dataRoot)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

// The machine data folder is looked up on every write, so a root set for the
// process later (or one that cannot be resolved yet) is honoured.
std::string VideoLog::FolderPath() const {
    const std::string root =
        root_.empty() ? platform::KnownFolderPath(platform::KnownFolder::ProgramData) : root_;
    if (root.empty())
        return {};
    return root + "/" + kProductFolder;
}

std::string VideoLog::FilePath() const {
    const std::string folder = FolderPath();
    return folder.empty() ? std::string() : folder + "/" + kFileName;
}

// The folder must be a real directory (not a link) owned by us or by root and
// writable by nobody else, except the host group of a root folder shared the
// way the settings folder is (set-group-id); otherwise another account could
// redirect the log.
bool VideoLog::EnsureFolder(int* dirFd) const {
    const std::string folder = FolderPath();
    if (folder.empty())
        return false;
    // The machine data folder itself may not exist yet on a fresh system.
    mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0755);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    const bool sharedWithHosts = st.st_uid == 0 && (st.st_mode & S_ISGID) != 0;
    if (!S_ISDIR(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) ||
        (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !sharedWithHosts)) {
        close(fd);
        return false;
    }
    *dirFd = fd;
    return true;
}

void VideoLog::Write(std::string_view message) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = clock_();
    auto it = recent_.find(message);
    if (it != recent_.end() && now - it->second < std::chrono::seconds(60))
        return;
    if (recent_.size() > kMaxRecent)
        recent_.clear();
    recent_[std::string(message)] = now;

    int dirFd = -1;
    if (!EnsureFolder(&dirFd))
        return;
    const int fd =
        openat(dirFd, kFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    close(dirFd);
    if (fd < 0)
        return;
    struct stat st {};
    // A second name (a hard link) would make the log another file's.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        return;
    }
    if (static_cast<size_t>(st.st_size) > kMaxFileBytes && ftruncate(fd, 0) != 0) {
        close(fd);
        return;
    }
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char prefix[32];
    const int n =
        std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line(prefix, n > 0 ? static_cast<size_t>(n) : 0);
    line.append(message);
    line.push_back('\n');
    // One write per line, so that lines of several processes never mix.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(fd, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    close(fd);
}

void WriteVideoLog(std::string_view message) {
    static VideoLog log;
    log.Write(message);
}

}  // namespace marlune

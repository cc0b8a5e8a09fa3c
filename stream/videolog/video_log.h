#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace marlune {

// Appends one time-stamped line to the video diagnostics log, unless the same
// text was written less than a minute ago. Never fails visibly.
void WriteVideoLog(std::string_view message);

// The log behind WriteVideoLog: "video.log" in the product folder under the
// machine data root, restarted once it grows past 256 KiB, with repeats of a
// message suppressed for 60 s.
class VideoLog {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // dataRoot is the machine data root (the product folder is made beneath
    // it); an empty root means the machine's data folder, looked up on every
    // write, so the log sits beside the settings.
    explicit VideoLog(std::string dataRoot = {}, Clock clock = {});

    void Write(std::string_view message);

    // Full path of the log file; empty when the data folder is unknown.
    std::string FilePath() const;

    static constexpr size_t kMaxFileBytes = 262144;
    static constexpr size_t kMaxRecent = 200;

  private:
    std::string FolderPath() const;
    bool EnsureFolder(int* dirFd) const;

    std::string root_;
    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> recent_;
};

}  // namespace marlune

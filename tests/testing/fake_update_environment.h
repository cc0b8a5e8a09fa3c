#pragma once
// An update manager's environment for tests: a folder of the test's own, a
// clock that moves only when told to (or when a worker sleeps), checks that
// answer from a script, and downloads and helper launches that are recorded.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update/manager/update_manager.h"

namespace marlune {

namespace testing_support {

class FakeUpdateWorld {
  public:
    explicit FakeUpdateWorld(std::string folder) : folder_(std::move(folder)) {}

    UpdateEnvironment Environment() {
        UpdateEnvironment env;
        env.check = [this](const UpdateTarget& target, const UpdateCheckRequest& request) {
            std::unique_lock<std::mutex> lock(mutex_);
            requests.push_back(request);
            ++checks;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holdChecks; });
            UpdateCheckResult r = results.empty() ? nextResult : results.front();
            if (!results.empty())
                results.pop_front();
            r.target = target;
            return r;
        };
        env.target = [] { return UpdateTarget{"host", "stable", "linux-x64"}; };
        env.deviceId = [] { return std::string(); };
        env.uiLanguage = [] { return std::string("it"); };
        env.selectFolder = [this] {
            UpdateFolderSelection s;
            s.folder = folder_;
            s.mode = mode;
            if (folder_.empty()) {
                s.message = folderMessage;
                s.code = folderCode;
            }
            return s;
        };
        env.keys = [this] { return keys; };
        env.releaseBase = [this] { return releaseBase; };
        env.downloadPage = [] { return std::string("https://example.test/download"); };
        env.unixSeconds = [this] { return unixNow.load(); };
        env.tickMs = [this] { return tickMs.load(); };
        env.sleepMs = [this](uint32_t ms) {
            tickMs += ms;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        env.download = [this](const std::string& url, const std::string& path, std::string* etag,
                              const ResumableDownloadOptions& options, std::string* error) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++downloads;
                changed_.notify_all();
            }
            return download(url, path, etag, options, error);
        };
        env.fetchSignature = [](const std::string&, const std::string&) -> platform::Result<void> {
            return platform::Error{"HTTP 404"};
        };
        env.ownExecutable = [this] { return ownExecutable; };
        env.launchHelper = [this](const std::vector<std::string>& argv, const std::string& dir) {
            std::lock_guard<std::mutex> lock(mutex_);
            launches.push_back(argv);
            launchFolder = dir;
            return launch(argv);
        };
        env.currentVersion = currentVersion;
        return env;
    }

    // Waits (in real time, at most 10 s) until the predicate holds.
    bool WaitFor(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void ReleaseChecks() {
        std::lock_guard<std::mutex> lock(mutex_);
        holdChecks = false;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string folder_;
    int mode = kUpdateFolderUser;
    std::string folderMessage;
    std::string folderCode;
    std::vector<JwsKey> keys;
    std::string releaseBase = "https://releases.test/releases/";
    std::atomic<int64_t> unixNow{1800000000};
    std::atomic<int64_t> tickMs{5000000};
    std::string currentVersion = "1.0.0";
    std::string ownExecutable = "/proc/self/exe";
    bool holdChecks = false;
    std::deque<UpdateCheckResult> results;
    UpdateCheckResult nextResult{true, false, "1.0.0", "", 0, {}, {}};
    std::vector<UpdateCheckRequest> requests;
    std::atomic<int> checks{0};
    std::atomic<int> downloads{0};
    std::function<int(const std::string&, const std::string&, std::string*,
                      const ResumableDownloadOptions&, std::string*)>
        download = [](const std::string&, const std::string&, std::string*,
                      const ResumableDownloadOptions&, std::string* error) {
            *error = "Download interrupted";
            return kResumableFailed;
        };
    std::vector<std::vector<std::string>> launches;
    std::string launchFolder;
    std::function<UpdateHelperProcess(const std::vector<std::string>&)> launch =
        [](const std::vector<std::string>&) { return UpdateHelperProcess{}; };
};

}  // namespace testing_support

}  // namespace marlune

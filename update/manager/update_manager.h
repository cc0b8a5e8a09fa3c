#pragma once
// The update manager of a host process: it checks the host's release line
// for a newer signed release, keeps the offer, downloads the package in the
// background and, on request, hands a verified package to the apply helper
// that replaces the program. It publishes one UpdateStatus.
//
// One lock guards the state; the session flag, retryNow and the stop flag
// are atomic. Checks, downloads, hashing and the helper's preparation run
// without the lock on threads the manager owns and joins at shutdown; they
// hold only a weak reference and end when the manager is gone. The
// listener is called outside the lock, so it may read the status.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/download/http_download.h"
#include "platform/errors/result.h"
#include "update/manager/update_status.h"
#include "update/manifest/update_manifest.h"
#include "update/staging/update_folder.h"
#include "update/staging/update_state_file.h"

namespace marlune {

// A started apply helper: the process to wait for (0 when none).
struct UpdateHelperProcess {
    bool started = false;
    pid_t pid = 0;
};

// Everything the manager reaches outside itself; tests replace parts.
struct UpdateEnvironment {
    std::function<UpdateCheckResult(const UpdateTarget&, const UpdateCheckRequest&)> check;
    std::function<UpdateTarget()> target;
    std::function<std::string()> deviceId;
    std::function<std::string()> uiLanguage;
    std::function<UpdateFolderSelection()> selectFolder;
    std::function<std::vector<JwsKey>()> keys;
    std::function<std::string()> releaseBase;
    std::function<std::string()> downloadPage;
    std::function<int64_t()> unixSeconds;
    std::function<int64_t()> tickMs;
    std::function<void(uint32_t ms)> sleepMs;
    std::function<int(const std::string& url, const std::string& path, std::string* etag,
                      const ResumableDownloadOptions& options, std::string* error)>
        download;
    // The package's signature (the package URL + ".p7s") into a file.
    std::function<platform::Result<void>(const std::string& url, const std::string& path)>
        fetchSignature;
    std::function<std::string()> ownExecutable;
    std::function<UpdateHelperProcess(const std::vector<std::string>& argv,
                                      const std::string& workingFolder)>
        launchHelper;
    std::string currentVersion;
};

// The real clock, network, folders and process launch; the service's
// session copy folder decides the session mode.
UpdateEnvironment SystemUpdateEnvironment(const std::string& sessionCopyFolder);

class UpdateManager : public std::enable_shared_from_this<UpdateManager> {
  public:
    using Listener = std::function<void(const UpdateStatus&)>;

    explicit UpdateManager(UpdateEnvironment env);
    ~UpdateManager();
    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    // Makes every worker stop at its next look at the stop flag, forgets
    // the listener and joins the workers.
    void ShutdownUpdateManager();
    void SetUpdateListener(Listener listener);
    UpdateStatus GetUpdateStatus();
    void SetSessionsActive(bool active);
    // "healthy-" + the running version in the folder: this version works.
    void WriteHealthyMarker();
    // "started-" + the running version: its loopback API serves (the relay
    // may still be out of reach).
    void WriteStartedMarker();
    // A check unless the last one started less than 30 minutes ago.
    void CheckForUpdatesIfDue(const std::string& language, const std::string& skippedVersion);
    // A background check, unless one runs or an install is under way.
    void StartUpdateCheck(const std::string& language, const std::string& skippedVersion);
    UpdateCheckResult RunManualUpdateCheck(const std::string& language, bool manual,
                                           const std::string& skippedVersion);
    // True when accepted or already under way; else false with the text.
    platform::Result<void> RequestUpdateInstall(const std::string& language);

    std::string folder();
    bool sessionsActive() const { return sessionsActive_.load(); }
    // A background check runs.
    bool checking();

  private:
    friend std::shared_ptr<UpdateManager> CreateUpdateManager(UpdateEnvironment env);
    friend class UpdateWorkers;

    void LoadFolder();
    void WriteMarker(const std::string& name);
    UpdateCheckResult CheckWithManager(const std::string& language, bool manual,
                                       const std::string& skippedVersion);
    bool ApplyCheckResult(const UpdateCheckResult& result);  // lock held
    void SetUpdateFailure(const std::string& text);          // lock held
    void Notify();
    void OnProgress(uint64_t done, uint64_t total);
    void DropStagedOffer();  // lock held
    void CleanFolder();      // lock held
    void SaveState();        // lock held
    void Spawn(std::function<void(std::shared_ptr<UpdateManager>)> body);
    void StartBackgroundDownload();  // lock held
    bool Busy() const;               // lock held

    UpdateEnvironment env_;
    std::mutex mutex_;
    Listener listener_;
    UpdateStatus status_;
    std::optional<UpdateOffer> availableOffer_;
    std::optional<UpdateOffer> stagedOffer_;
    bool checking_ = false;
    uint64_t lastCheckTick_ = 0;
    std::string folder_;
    int mode_ = kUpdateFolderNone;
    std::string folderMessage_;
    UpdateStateFile stateFile_;
    bool downloading_ = false;
    bool installing_ = false;
    bool installRequested_ = false;
    uint64_t lastProgressTick_ = 0;
    std::atomic<bool> sessionsActive_{false};
    std::atomic<bool> retryNow_{false};
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);

    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
};

std::shared_ptr<UpdateManager> CreateUpdateManager(UpdateEnvironment env);

// A check outside any manager (the panel's, when no host answers).
UpdateCheckResult CheckForUpdatesLocally(const std::string& language, bool manual,
                                         const std::string& skippedVersion);

}  // namespace marlune

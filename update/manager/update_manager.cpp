#include "update/manager/update_manager.h"

#include <algorithm>

#include "update/manager/update_workers.h"
#include "update/manifest/manifest_fetch.h"
#include "update/manifest/release_config.h"
#include "update/staging/staged_packages.h"
#include "update/staging/update_files.h"

namespace marlune {

namespace {

// Checks brought on by a connecting technician come at most this often.
constexpr uint64_t kCheckIfDueIntervalMs = 30 * 60 * 1000;
// Download progress reaches the listener at most this often.
constexpr uint64_t kProgressIntervalMs = 200;

}  // namespace

UpdateManager::UpdateManager(UpdateEnvironment env) : env_(std::move(env)) {}

UpdateManager::~UpdateManager() {
    stop_->store(true);
    std::lock_guard<std::mutex> lock(threadsMutex_);
    for (std::thread& t : threads_) {
        // The last reference may be dropped by a worker itself.
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else if (t.joinable()) {
            t.join();
        }
    }
}

std::shared_ptr<UpdateManager> CreateUpdateManager(UpdateEnvironment env) {
    auto manager = std::make_shared<UpdateManager>(std::move(env));
    manager->LoadFolder();
    return manager;
}

void UpdateManager::LoadFolder() {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.current = env_.currentVersion;
    const UpdateFolderSelection selection = env_.selectFolder();
    folder_ = selection.folder;
    mode_ = selection.mode;
    folderMessage_ = selection.message;
    status_.manual = selection.code;
    if (folder_.empty()) {
        if (status_.manual.empty())
            status_.manual = "bad-folder";
        return;
    }
    stateFile_ = LoadUpdateStateFile(folder_);
    StagedScanContext scan{folder_,           stateFile_,      env_.target(), env_.currentVersion,
                           env_.uiLanguage(), env_.deviceId(), env_.keys(),   env_.releaseBase(),
                           env_.unixSeconds()};
    if (auto staged = ScanStagedPackages(scan)) {
        stagedOffer_ = staged;
        availableOffer_ = staged;
        status_.available = staged->version;
        status_.notes = staged->notes;
        status_.state = kUpdateReady;
    }
    CleanFolder();
}

void UpdateManager::ShutdownUpdateManager() {
    stop_->store(true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listener_ = nullptr;
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        threads.swap(threads_);
    }
    for (std::thread& t : threads) {
        if (t.joinable())
            t.join();
    }
}

void UpdateManager::Spawn(std::function<void(std::shared_ptr<UpdateManager>)> body) {
    std::weak_ptr<UpdateManager> weak = weak_from_this();
    std::lock_guard<std::mutex> lock(threadsMutex_);
    if (stop_->load())
        return;
    threads_.emplace_back([weak, body = std::move(body)] {
        if (auto self = weak.lock())
            body(std::move(self));
    });
}

void UpdateManager::SetUpdateListener(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

UpdateStatus UpdateManager::GetUpdateStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

std::string UpdateManager::folder() {
    std::lock_guard<std::mutex> lock(mutex_);
    return folder_;
}

bool UpdateManager::checking() {
    std::lock_guard<std::mutex> lock(mutex_);
    return checking_;
}

void UpdateManager::SetSessionsActive(bool active) {
    sessionsActive_.store(active);
}

void UpdateManager::WriteHealthyMarker() {
    WriteMarker(HealthyMarkerName(env_.currentVersion));
}

void UpdateManager::WriteStartedMarker() {
    WriteMarker(StartedMarkerName(env_.currentVersion));
}

void UpdateManager::WriteMarker(const std::string& name) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (folder_.empty() || name.empty())
            return;
        path = folder_ + "/" + name;
    }
    WriteFileAtomic(path, "ok");
}

void UpdateManager::Notify() {
    UpdateStatus copy;
    Listener listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy = status_;
        listener = listener_;
    }
    if (listener)
        listener(copy);
}

bool UpdateManager::Busy() const {
    return IsBusyUpdateState(status_.state) || installing_;
}

void UpdateManager::CheckForUpdatesIfDue(const std::string& language,
                                         const std::string& skippedVersion) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t now = static_cast<uint64_t>(env_.tickMs());
        if (lastCheckTick_ != 0 && now - lastCheckTick_ < kCheckIfDueIntervalMs)
            return;
    }
    StartUpdateCheck(language, skippedVersion);
}

void UpdateManager::StartUpdateCheck(const std::string& language,
                                     const std::string& skippedVersion) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (checking_ || Busy())
            return;
        checking_ = true;
        lastCheckTick_ = static_cast<uint64_t>(env_.tickMs());
    }
    Spawn([language, skippedVersion](std::shared_ptr<UpdateManager> self) {
        const UpdateCheckResult result = self->CheckWithManager(language, false, skippedVersion);
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->checking_ = false;
            changed = self->ApplyCheckResult(result);
        }
        if (changed)
            self->Notify();
    });
}

UpdateCheckResult UpdateManager::RunManualUpdateCheck(const std::string& language, bool manual,
                                                      const std::string& skippedVersion) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastCheckTick_ = static_cast<uint64_t>(env_.tickMs());
    }
    UpdateCheckResult result = CheckWithManager(language, manual, skippedVersion);
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changed = ApplyCheckResult(result);
    }
    if (changed)
        Notify();
    return result;
}

UpdateCheckResult UpdateManager::CheckWithManager(const std::string& language, bool manual,
                                                  const std::string& skippedVersion) {
    UpdateCheckRequest request;
    const UpdateTarget target = env_.target();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request.language = language;
        request.manual = manual;
        request.skippedVersion = skippedVersion;
        request.lastSeq = LastSeqFor(stateFile_, target);
        request.badVersions = stateFile_.bad;
    }
    request.deviceId = env_.deviceId();
    return env_.check(target, request);
}

void UpdateManager::SaveState() {
    if (!folder_.empty())
        SaveUpdateStateFile(folder_, stateFile_);
}

void UpdateManager::CleanFolder() {
    CleanUpdateFolder(folder_, stagedOffer_ ? stagedOffer_->version : std::string(),
                      stateFile_.download.sha256);
}

void UpdateManager::DropStagedOffer() {
    if (!stagedOffer_)
        return;
    stagedOffer_.reset();
    CleanFolder();
}

bool UpdateManager::ApplyCheckResult(const UpdateCheckResult& result) {
    if (!result.ok)
        return false;
    if (result.seq > 0 && !folder_.empty()) {
        RecordSeq(stateFile_, result.target, result.seq);
        SaveState();
    }
    if (Busy())
        return false;
    const UpdateStatus before = status_;
    if (result.updateAvailable) {
        availableOffer_ = result.offer;
        status_.current = result.currentVersion;
        status_.available = result.offer.version;
        status_.notes = result.offer.notes;
        status_.progress = 0;
        status_.error.clear();
        if (stagedOffer_ && stagedOffer_->version == result.offer.version &&
            stagedOffer_->manifest.file.sha256 == result.offer.manifest.file.sha256) {
            stagedOffer_ = result.offer;
            WriteFileAtomic(folder_ + "/" + ManifestFileName(result.offer.version),
                            result.offer.jws);
            status_.state = kUpdateReady;
        } else {
            DropStagedOffer();
            status_.state = kUpdateAvailable;
            if (!folder_.empty() && !downloading_)
                StartBackgroundDownload();
        }
    } else {
        availableOffer_.reset();
        DropStagedOffer();
        status_.available.clear();
        status_.notes.clear();
        status_.state = kUpdateIdle;
        status_.progress = 0;
        status_.error.clear();
    }
    return status_.state != before.state || status_.available != before.available ||
           status_.notes != before.notes;
}

platform::Result<void> UpdateManager::RequestUpdateInstall(const std::string& language) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (Busy())
        return {};
    if (folder_.empty()) {
        std::string text = "Questa copia di Tovermalca non si aggiorna da sola";
        if (!folderMessage_.empty())
            text += " (" + folderMessage_ + ")";
        text += ": scarica l'ultima versione da " + env_.downloadPage() + ".";
        return platform::Error{std::move(text)};
    }
    if (!stagedOffer_ && !availableOffer_ && !language.empty()) {
        lock.unlock();
        RunManualUpdateCheck(language, true, "");
        lock.lock();
    }
    if (Busy())
        return {};
    if (!stagedOffer_ && !availableOffer_) {
        return platform::Error{"Nessun aggiornamento disponibile."};
    }
    installRequested_ = true;
    status_.error.clear();
    if (stagedOffer_) {
        status_.state = kUpdateVerifying;
        lock.unlock();
        Notify();
        Spawn([](std::shared_ptr<UpdateManager> self) { UpdateWorkers::InstallWorker(self); });
        return {};
    }
    status_.state = kUpdateDownloading;
    status_.progress = 0;
    retryNow_.store(true);
    if (!downloading_)
        StartBackgroundDownload();
    lock.unlock();
    Notify();
    return {};
}

void UpdateManager::SetUpdateFailure(const std::string& text) {
    if (installRequested_) {
        installRequested_ = false;
        status_.state = kUpdateError;
        status_.error = text.empty() ? "Aggiornamento non riuscito." : text;
        status_.progress = 0;
    } else if (availableOffer_) {
        status_.state = kUpdateAvailable;
    }
}

void UpdateManager::OnProgress(uint64_t done, uint64_t total) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (total == 0 || status_.state != kUpdateDownloading)
            return;
        const uint64_t now = static_cast<uint64_t>(env_.tickMs());
        if (now - lastProgressTick_ < kProgressIntervalMs && done < total)
            return;
        lastProgressTick_ = now;
        status_.progress =
            std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    }
    Notify();
}

void UpdateManager::StartBackgroundDownload() {
    if (!availableOffer_ || folder_.empty() || downloading_)
        return;
    downloading_ = true;
    if (installRequested_) {
        status_.state = kUpdateDownloading;
        status_.progress = 0;
    }
    const UpdateOffer offer = *availableOffer_;
    Spawn([offer](std::shared_ptr<UpdateManager> self) {
        std::weak_ptr<UpdateManager> weak = self;
        self.reset();
        UpdateWorkers::DownloadWorker(weak, offer);
    });
}

UpdateCheckResult CheckForUpdatesLocally(const std::string& language, bool manual,
                                         const std::string& skippedVersion) {
    UpdateCheckRequest request;
    request.language = language;
    request.manual = manual;
    request.skippedVersion = skippedVersion;
    request.deviceId = BridgeDeviceId();
    return fetch_update_manifest(UpdateTargetForHost(), request);
}

}  // namespace marlune

#include "update/manager/update_workers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include "core/filesystem/file_helpers.h"
#include "core/text/file.h"
#include "core/text/path.h"
#include "core/trust/file_trust.h"
#include "platform/fd/unique_fd.h"
#include "update/staging/staged_packages.h"
#include "update/staging/update_files.h"

namespace marlune {

namespace {

constexpr uint64_t kDownloadChunkBytes = 1 << 20;
constexpr const char* kDownloadUserAgent = "Marlune-Updater/1.0";
constexpr int kDownloadTimeoutMs = 10000;
constexpr int kDownloadReceiveTimeoutMs = 30000;
// After failed attempts: 1, 5 and 30 minutes; four attempts in all.
constexpr std::array<uint32_t, 3> kRetryDelaysMs = {60000, 300000, 1800000};
constexpr uint32_t kRetryStepMs = 1000;
// The host waits this long for an installed-mode helper's exit code, and
// as long for a session or user mode helper to replace it.
constexpr uint64_t kHelperWaitMs = 180000;
constexpr uint32_t kHelperPollMs = 100;
// The moment the install worker leaves the status at "installing" before
// it prepares the helper, so that listeners see it.
constexpr uint32_t kInstallingNoticeMs = 150;

enum class HelperWait { kExited, kTimedOut, kStopped, kNoProcess };

HelperWait WaitForHelperExit(const UpdateEnvironment& env, pid_t pid, const std::atomic<bool>& stop,
                             uint64_t timeoutMs, int* exitCode) {
    if (pid <= 0)
        return HelperWait::kNoProcess;
    const int64_t start = env.tickMs();
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return HelperWait::kExited;
        }
        if (r < 0)
            return HelperWait::kNoProcess;
        if (stop.load())
            return HelperWait::kStopped;
        if (static_cast<uint64_t>(env.tickMs() - start) >= timeoutMs)
            return HelperWait::kTimedOut;
        env.sleepMs(kHelperPollMs);
    }
}

std::string HelperFailureText(int exitCode) {
    return "Update installer failed or was cancelled (exit code " + std::to_string(exitCode) + ")";
}

}  // namespace

std::vector<std::string> UpdateWorkers::HelperArguments(const std::string& helper, int mode,
                                                        const std::string& staged,
                                                        const std::string& ownExecutable,
                                                        const std::string& version) {
    std::vector<std::string> argv = {
        helper,      "--apply-update", "--mode",   UpdateFolderModeName(mode),
        "--staged",  staged,           "--target", PathParent(ownExecutable),
        "--version", version};
    if (mode == kUpdateFolderUser) {
        argv.push_back("--target-exe");
        argv.push_back(ownExecutable);
    }
    return argv;
}

void UpdateWorkers::DownloadWorker(std::weak_ptr<UpdateManager> weak, const UpdateOffer& offer) {
    const std::string& sha = offer.manifest.file.sha256;
    std::string folder;
    std::string etag;
    {
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard<std::mutex> lock(self->mutex_);
        folder = self->folder_;
        if (self->stateFile_.download.sha256 != sha) {
            self->stateFile_.download.sha256 = sha;
            self->stateFile_.download.etag.clear();
            self->SaveState();
            self->CleanFolder();
        }
        etag = self->stateFile_.download.etag;
    }
    const std::string part = folder + "/" + PartFileName(sha);
    std::string error;
    bool gone = false;
    const bool ok = RunDownloadAttempts(weak, offer, part, &etag, &error, &gone);
    if (gone)
        return;
    if (auto self = weak.lock())
        FinishDownload(std::move(self), offer, part, ok, error);
}

bool UpdateWorkers::RunDownloadAttempts(std::weak_ptr<UpdateManager> weak, const UpdateOffer& offer,
                                        const std::string& part, std::string* etag,
                                        std::string* error, bool* gone) {
    ResumableDownloadOptions options;
    options.expectedSize = static_cast<uint64_t>(offer.manifest.file.size);
    options.chunkSize = kDownloadChunkBytes;
    options.userAgent = kDownloadUserAgent;
    options.timeoutMs = kDownloadTimeoutMs;
    options.receiveTimeoutMs = kDownloadReceiveTimeoutMs;
    options.pause = [weak] {
        auto self = weak.lock();
        if (!self)
            return false;
        std::lock_guard<std::mutex> lock(self->mutex_);
        return !self->installRequested_ && self->sessionsActive_.load();
    };
    options.progress = [weak](uint64_t done, uint64_t total) {
        if (auto self = weak.lock())
            self->OnProgress(done, total);
    };
    std::shared_ptr<std::atomic<bool>> stop;
    UpdateEnvironment env;
    {
        auto self = weak.lock();
        if (!self) {
            *gone = true;
            return false;
        }
        stop = self->stop_;
        env = self->env_;
    }
    options.stopFlag = stop.get();
    for (size_t attempt = 0; attempt <= kRetryDelaysMs.size(); ++attempt) {
        const std::string before = *etag;
        const int r = env.download(offer.manifest.file.url, part, etag, options, error);
        {
            auto self = weak.lock();
            if (!self) {
                *gone = true;
                return false;
            }
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (self->stateFile_.download.sha256 == offer.manifest.file.sha256 && *etag != before) {
                self->stateFile_.download.etag = *etag;
                self->SaveState();
            }
        }
        if (r == kResumableComplete)
            return true;
        if (r == kResumableStopped || attempt == kRetryDelaysMs.size())
            return false;
        for (uint32_t waited = 0; waited < kRetryDelaysMs[attempt]; waited += kRetryStepMs) {
            auto self = weak.lock();
            if (!self) {
                *gone = true;
                return false;
            }
            if (self->retryNow_.exchange(false))
                break;
            if (stop->load())
                return false;
            self.reset();
            env.sleepMs(kRetryStepMs);
        }
    }
    return false;
}

void UpdateWorkers::FinishDownload(std::shared_ptr<UpdateManager> self, const UpdateOffer& offer,
                                   const std::string& part, bool ok, const std::string& error) {
    std::unique_lock<std::mutex> lock(self->mutex_);
    if (!ok) {
        self->downloading_ = false;
        self->SetUpdateFailure(error);
        lock.unlock();
        self->Notify();
        return;
    }
    if (self->installRequested_) {
        self->status_.state = kUpdateVerifying;
        self->status_.progress = 1;
        lock.unlock();
        self->Notify();
        lock.lock();
    }
    const std::string folder = self->folder_;
    lock.unlock();
    // The package's signature, when the release has one; only a signed
    // running program insists on it (VerifyAndStorePackage).
    (void)self->env_.fetchSignature(offer.manifest.file.url + kPackageSignatureSuffix,
                                    SignaturePathFor(part));
    const platform::Result<void> verified = VerifyAndStorePackage(self->env_, folder, offer, part);
    lock.lock();
    self->stateFile_.download = {};
    self->SaveState();
    self->downloading_ = false;
    if (!verified) {
        unlink(part.c_str());
        unlink(SignaturePathFor(part).c_str());
        self->SetUpdateFailure(verified.error());
    } else if (self->availableOffer_ &&
               self->availableOffer_->manifest.file.sha256 == offer.manifest.file.sha256) {
        self->stagedOffer_ = self->availableOffer_;
        self->CleanFolder();
        if (!self->installRequested_)
            self->status_.state = kUpdateReady;
        const bool install = self->installRequested_;
        lock.unlock();
        self->Notify();
        if (install)
            InstallWorker(std::move(self));
        return;
    } else {
        self->CleanFolder();
        if (self->availableOffer_) {
            self->StartBackgroundDownload();
        } else {
            self->SetUpdateFailure("L'aggiornamento non è più disponibile.");
        }
    }
    lock.unlock();
    self->Notify();
}

platform::Result<void> UpdateWorkers::VerifyAndStorePackage(const UpdateEnvironment& env,
                                                            const std::string& folder,
                                                            const UpdateOffer& offer,
                                                            const std::string& downloaded) {
    const std::string name = PackageFileName(offer.version);
    if (name.empty()) {
        return platform::Error{"Versione non valida"};
    }
    {
        platform::UniqueFd fd(open(downloaded.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat st {};
        if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return platform::Error{"File scaricato non leggibile"};
        }
        if (st.st_size != offer.manifest.file.size) {
            return platform::Error{"Dimensione del file scaricato diversa dal manifest"};
        }
        if (HandleSha256Hex(fd.Get()) != offer.manifest.file.sha256) {
            return platform::Error{"SHA-256 verification failed"};
        }
    }
    const std::string self = env.ownExecutable();
    if (IsAuthenticodeTrusted(self)) {
        const std::string signer = AuthenticodeSigner(downloaded);
        if (signer.empty()) {
            return platform::Error{"Authenticode signature verification failed"};
        }
        if (signer != AuthenticodeSigner(self)) {
            return platform::Error{"Il nuovo programma è firmato da un altro titolare"};
        }
    }
    const std::string package = folder + "/" + name;
    if (rename(downloaded.c_str(), package.c_str()) != 0) {
        return platform::Error{"Impossibile salvare il pacchetto scaricato"};
    }
    // The signature travels with the package, so that the new program is
    // as trusted as this one.
    unlink(SignaturePathFor(package).c_str());
    rename(SignaturePathFor(downloaded).c_str(), SignaturePathFor(package).c_str());
    if (!WriteFileAtomic(folder + "/" + ManifestFileName(offer.version), offer.jws)) {
        unlink(package.c_str());
        unlink(SignaturePathFor(package).c_str());
        return platform::Error{"Impossibile salvare il manifest"};
    }
    return {};
}

bool UpdateWorkers::RecheckStagedOffer(std::shared_ptr<UpdateManager>& self) {
    const std::string language = self->env_.uiLanguage();
    const UpdateCheckResult result = self->CheckWithManager(language, true, "");
    std::lock_guard<std::mutex> lock(self->mutex_);
    UpdateManager& m = *self;
    if (result.ok) {
        if (result.seq > 0) {
            RecordSeq(m.stateFile_, result.target, result.seq);
            m.SaveState();
        }
        if (!result.updateAvailable) {
            m.availableOffer_.reset();
            m.DropStagedOffer();
            m.installRequested_ = false;
            m.status_.state = kUpdateError;
            m.status_.error = "L'aggiornamento non è più disponibile.";
            return false;
        }
        if (!m.stagedOffer_ ||
            result.offer.manifest.file.sha256 != m.stagedOffer_->manifest.file.sha256) {
            m.availableOffer_ = result.offer;
            m.status_.available = result.offer.version;
            m.status_.notes = result.offer.notes;
            m.DropStagedOffer();
            m.installing_ = false;
            m.StartBackgroundDownload();
            return false;
        }
        m.stagedOffer_ = result.offer;
        WriteFileAtomic(m.folder_ + "/" + ManifestFileName(result.offer.version), result.offer.jws);
        return true;
    }
    UpdateCheckRequest request;
    request.manual = true;
    request.lastSeq = LastSeqFor(m.stateFile_, m.env_.target());
    request.badVersions = m.stateFile_.bad;
    request.deviceId = m.env_.deviceId();
    const UpdateCheckResult offline =
        m.stagedOffer_
            ? EvaluateManifest(m.stagedOffer_->jws, m.env_.target(), request, m.env_.unixSeconds(),
                               m.env_.currentVersion, m.env_.keys(), m.env_.releaseBase())
            : UpdateCheckResult{};
    if (!offline.updateAvailable) {
        m.DropStagedOffer();
        m.SetUpdateFailure(offline.error.empty() ? "Il pacchetto scaricato non è più valido."
                                                 : offline.error);
        return false;
    }
    return true;
}

void UpdateWorkers::InstallWorker(std::shared_ptr<UpdateManager> self) {
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (self->installing_ || !self->stagedOffer_)
            return;
        self->installing_ = true;
        self->status_.state = kUpdateVerifying;
        self->status_.progress = 1;
        self->status_.error.clear();
    }
    if (!RecheckStagedOffer(self)) {
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->installing_ = false;
        }
        self->Notify();
        return;
    }
    UpdateOffer offer;
    std::string folder;
    int mode = kUpdateFolderNone;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        offer = *self->stagedOffer_;
        folder = self->folder_;
        mode = self->mode_;
        self->status_.state = kUpdateInstalling;
    }
    self->Notify();
    self->env_.sleepMs(kInstallingNoticeMs);
    UpdateHelperProcess process;
    UpdateHelperPreparation prepared =
        prepare_update_helper(self->env_, folder, offer, mode, &process);
    if (prepared.launched && mode == kUpdateFolderInstalled) {
        if (const platform::Result<void> installed =
                WaitForInstaller(self->env_, process, *self->stop_);
            !installed) {
            prepared.error = installed.error();
            prepared.launched = false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (prepared.launched) {
            self->installRequested_ = false;
        } else {
            self->SetUpdateFailure(prepared.error);
        }
        self->installing_ = false;
    }
    self->Notify();
    if (prepared.launched && mode != kUpdateFolderInstalled)
        WatchHelper(std::move(self), process);
}

void UpdateWorkers::WatchHelper(std::shared_ptr<UpdateManager> self,
                                const UpdateHelperProcess& process) {
    int code = 0;
    const HelperWait r =
        WaitForHelperExit(self->env_, process.pid, *self->stop_, kHelperWaitMs, &code);
    if (r == HelperWait::kStopped || r == HelperWait::kNoProcess)
        return;
    std::unique_lock<std::mutex> lock(self->mutex_);
    if (self->status_.state != kUpdateInstalling)
        return;
    // The helper gave up, or never came to replace this host: the user
    // asked for this install, so the failure is theirs to see.
    self->installRequested_ = true;
    self->SetUpdateFailure(r == HelperWait::kExited ? HelperFailureText(code)
                                                    : "Update installer timed out");
    lock.unlock();
    self->Notify();
}

UpdateHelperPreparation UpdateWorkers::prepare_update_helper(const UpdateEnvironment& env,
                                                             const std::string& folder,
                                                             const UpdateOffer& offer, int mode,
                                                             UpdateHelperProcess* process) {
    UpdateHelperPreparation result;
    const std::string package = folder + "/" + PackageFileName(offer.version);
    const std::string stage = folder + "/" + kStageDirPrefix + std::to_string(getpid());
    const std::string staged = stage + "/" + kStagedProgramFileName;
    platform::UniqueFd fd(open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (PackageFileName(offer.version).empty() || fd.Get() < 0 || fstat(fd.Get(), &st) != 0) {
        result.error = "Pacchetto dell'aggiornamento non trovato";
        return result;
    }
    if (st.st_size != offer.manifest.file.size ||
        HandleSha256Hex(fd.Get()) != offer.manifest.file.sha256) {
        result.error = "SHA-256 verification failed";
        return result;
    }
    if (!DeleteTree(stage) || mkdir(stage.c_str(), 0700) != 0 ||
        CopyHandleToNewFile(fd.Get(), staged, 0700) != offer.manifest.file.size) {
        DeleteTree(stage);
        result.error = "Impossibile preparare l'aggiornamento";
        return result;
    }
    if (FileExists(SignaturePathFor(package)))
        CopyFileReplacing(SignaturePathFor(package), SignaturePathFor(staged), 0600);
    const std::string helper = folder + "/" + kUpdateHelperFileName;
    const std::string self = env.ownExecutable();
    if (mode == kUpdateFolderNone || self.empty() || !CopyFileReplacing(self, helper, 0700)) {
        DeleteTree(stage);
        result.error = "Could not prepare update helper";
        return result;
    }
    *process = env.launchHelper(HelperArguments(helper, mode, staged, self, offer.version), folder);
    if (!process->started) {
        DeleteTree(stage);
        result.error = "Could not launch update helper";
        return result;
    }
    result.launched = true;
    return result;
}

platform::Result<void> UpdateWorkers::WaitForInstaller(const UpdateEnvironment& env,
                                                       const UpdateHelperProcess& process,
                                                       const std::atomic<bool>& stop) {
    int code = 0;
    switch (WaitForHelperExit(env, process.pid, stop, kHelperWaitMs, &code)) {
        case HelperWait::kNoProcess:
            return platform::Error{"Installer process handle unavailable"};
        case HelperWait::kTimedOut:
        case HelperWait::kStopped:
            return platform::Error{"Update installer timed out"};
        case HelperWait::kExited:
            break;
    }
    if (code != 0) {
        return platform::Error{HelperFailureText(code)};
    }
    return {};
}

}  // namespace marlune

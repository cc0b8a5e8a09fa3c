#pragma once
// The manager's slow work: the background download of the offered package
// (resumed across interruptions, retried on a fixed schedule), its
// verification and storage, and the install worker that re-checks the
// staged release and starts the apply helper.

#include <memory>
#include <string>
#include <vector>

#include "update/manager/update_manager.h"

namespace marlune {

struct UpdateHelperPreparation {
    bool launched = false;
    std::string error;
};

class UpdateWorkers {
  public:
    static void DownloadWorker(std::weak_ptr<UpdateManager> weak, const UpdateOffer& offer);
    // Moves the verified download to V.exe (with its signature) and writes
    // V.jws. The signer rule: a signed running program accepts only a
    // package of the same signer.
    static platform::Result<void> VerifyAndStorePackage(const UpdateEnvironment& env,
                                                        const std::string& folder,
                                                        const UpdateOffer& offer,
                                                        const std::string& downloaded);
    static void InstallWorker(std::shared_ptr<UpdateManager> self);
    static UpdateHelperPreparation prepare_update_helper(const UpdateEnvironment& env,
                                                         const std::string& folder,
                                                         const UpdateOffer& offer, int mode,
                                                         UpdateHelperProcess* process);
    // Waits for the installed-mode helper's exit code 0.
    static platform::Result<void> WaitForInstaller(const UpdateEnvironment& env,
                                                   const UpdateHelperProcess& process,
                                                   const std::atomic<bool>& stop);
    // The helper's command line.
    static std::vector<std::string> HelperArguments(const std::string& helper, int mode,
                                                    const std::string& staged,
                                                    const std::string& ownExecutable,
                                                    const std::string& version);

  private:
    static bool RunDownloadAttempts(std::weak_ptr<UpdateManager> weak, const UpdateOffer& offer,
                                    const std::string& part, std::string* etag, std::string* error,
                                    bool* managerGone);
    static void FinishDownload(std::shared_ptr<UpdateManager> self, const UpdateOffer& offer,
                               const std::string& part, bool ok, const std::string& error);
    // After a session or user mode launch: the helper ended while this host
    // still runs, or it is still running after the bound.
    static void WatchHelper(std::shared_ptr<UpdateManager> self,
                            const UpdateHelperProcess& process);
    static bool RecheckStagedOffer(std::shared_ptr<UpdateManager>& self);
};

}  // namespace marlune

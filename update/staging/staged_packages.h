#pragma once
// Keeping the update folder to what is still wanted, and finding a verified
// package left there by an earlier run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/jws/compact_jws.h"
#include "update/manifest/update_manifest.h"
#include "update/staging/update_state_file.h"

namespace marlune {

// Removes every entry but "state.json", the health and start markers, the remembered
// download's ".part" file and the staged version's ".exe", its signature
// and ".jws". Best effort.
void CleanUpdateFolder(const std::string& folder, const std::string& stagedVersion,
                       const std::string& downloadSha256);

struct StagedScanContext {
    std::string folder;
    UpdateStateFile state;
    UpdateTarget target;
    std::string currentVersion;
    std::string language;
    std::string deviceId;
    std::vector<JwsKey> keys;
    std::string releaseBase;
    int64_t now = 0;
};

// The newest staged package whose manifest still offers an update and whose
// ".exe" has the manifest's size and SHA-256.
std::optional<UpdateOffer> ScanStagedPackages(const StagedScanContext& context);

}  // namespace marlune

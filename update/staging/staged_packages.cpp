/*
 * Prunes the update folder to a short list of wanted names and looks through it for a package that
 * can still be offered. Both jobs start from the same directory listing. Pruning goes by name
 * alone, whereas the scan evaluates each stored manifest again with the present state, time and
 * keys, then checks the package against it.
 */
#include "update/staging/staged_packages.h"

#include <dirent.h>
#include <sys/stat.h>

#include "core/filesystem/file_helpers.h"
#include "core/trust/file_trust.h"
#include "update/manifest/version_text.h"
#include "update/staging/update_files.h"

namespace marlune {

namespace {

constexpr size_t kMaxStagedJwsBytes = 16384;

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsKept(const std::string& name, const std::string& stagedVersion,
            const std::string& downloadSha256) {
    if (name == kUpdateStateFileName || name.rfind(kHealthyMarkerPrefix, 0) == 0 ||
        name.rfind(kStartedMarkerPrefix, 0) == 0)
        return true;
    if (!downloadSha256.empty() && name == PartFileName(downloadSha256))
        return true;
    // An invalid version yields an empty package name; without this exit, a file called just
    // ".p7s" would match the signature test below and be kept.
    if (stagedVersion.empty() || PackageFileName(stagedVersion).empty())
        return false;
    const std::string package = PackageFileName(stagedVersion);
    return name == package || name == package + kPackageSignatureSuffix ||
           name == ManifestFileName(stagedVersion);
}

// The listing is finished before the caller deletes or reads anything, so the directory does not
// change under readdir. A folder that cannot be opened gives an empty list.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

// The cheap tests come first, so a file of the wrong size is never hashed. lstat makes a symbolic
// link fail the regular-file test even if its target would match.
bool PackageMatches(const std::string& folder, const UpdateManifest& m) {
    const std::string path = folder + "/" + PackageFileName(m.version);
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == m.file.size &&
           FileSha256Hex(path) == m.file.sha256;
}

}  // namespace

void CleanUpdateFolder(const std::string& folder, const std::string& stagedVersion,
                       const std::string& downloadSha256) {
    if (folder.empty())
        return;
    std::vector<std::string> doomed;
    for (const std::string& name : FolderEntries(folder)) {
        if (!IsKept(name, stagedVersion, downloadSha256))
            doomed.push_back(name);
    }
    for (const std::string& name : doomed)
        DeleteTree(folder + "/" + name);
}

std::optional<UpdateOffer> ScanStagedPackages(const StagedScanContext& c) {
    UpdateCheckRequest request;
    request.language = c.language;
    request.manual = true;
    request.lastSeq = LastSeqFor(c.state, c.target);
    request.badVersions = c.state.bad;
    request.deviceId = c.deviceId;
    std::optional<UpdateOffer> best;
    for (const std::string& name : FolderEntries(c.folder)) {
        const std::string path = c.folder + "/" + name;
        struct stat st {};
        std::string jws;
        if (!EndsWith(name, ".jws") || lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
            !ReadFileBounded(path, kMaxStagedJwsBytes, &jws))
            continue;
        UpdateCheckResult r = EvaluateManifest(jws, c.target, request, c.now, c.currentVersion,
                                               c.keys, c.releaseBase);
        // The file must bear the name its own manifest implies: a manifest for 1.3.0 stored as
        // "1.2.0.jws" is skipped.
        if (!r.updateAvailable || name != ManifestFileName(r.offer.version) ||
            !PackageMatches(c.folder, r.offer.manifest))
            continue;
        if (!best || IsNewerVersion(r.offer.version, best->version))
            best = std::move(r.offer);
    }
    return best;
}

}  // namespace marlune

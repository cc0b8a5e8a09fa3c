#include "apps/setup/install_engine.h"

#include <unistd.h>

#include <vector>

#include "apps/setup/desktop_entry.h"
#include "apps/setup/install_folder.h"
#include "apps/setup/install_hooks.h"
#include "apps/setup/install_manifest.h"
#include "apps/setup/install_places.h"
#include "apps/setup/machine_path.h"
#include "apps/setup/running_instances.h"
#include "apps/setup/secure_folder.h"
#include "apps/setup/self_delete.h"
#include "apps/setup/setup_context.h"
#include "core/filesystem/directory_walker.h"
#include "core/filesystem/file_helpers.h"
#include "core/filesystem/process_helpers.h"
#include "core/prefs/preferences.h"
#include "core/text/file.h"
#include "core/text/path.h"
#include "platform/folders/known_folders.h"
#include "platform/registry/registry_store.h"
#include "service/control/service_control.h"

namespace marlune {

namespace {

constexpr char kSessionFolderName[] = "sessione";
constexpr char kUninstallerName[] = "Uninstall.exe";
constexpr char kWebFolderName[] = "Web";
// A locked payload file is tried this often, this far apart (about 3 s).
constexpr int kCopyAttempts = 12;
constexpr uint32_t kCopyRetryMs = 250;
// Files that come along with the executable from a portable copy.
constexpr const char* kCompanionFiles[] = {"marlune.com", "LICENSE", "THIRD_PARTY_LICENSES.md",
                                           "NOTICE.md"};
// What uninstall removes when the manifest is gone.
constexpr const char* kFallbackInstalledFiles[] = {
    kInstalledExecutableName,  "Marlune.exe",    "marlune.com",       "LICENSE",
    "THIRD_PARTY_LICENSES.md", kUninstallerName, kInstallManifestName};

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::string UserDesktop() {
    const std::optional<platform::UserAccount> user = SetupUser();
    return platform::KnownFolderPath(platform::KnownFolder::Desktop, user ? &*user : nullptr);
}

// Runs the installed executable with one service switch; the exit code,
// or kExitUnknown when it could not start, kExitStillActive when it
// outlived the wait.
uint32_t RunServiceTool(const std::string& exe, const char* tool, uint32_t waitMs) {
    uint32_t code = kExitUnknown;
    RunHiddenAndWait(exe, {exe, tool}, waitMs, &code);
    return code;
}

platform::Result<std::string> ResolvePayload() {
    std::string payload = CurrentSetupContext().payloadFolder;
    if (payload.empty()) {
        payload = PathParent(OwnExecutablePath());
    }
    payload = PathStripTrailingSeparators(payload);
    if (IsReparsePoint(payload)) {
        return platform::Error{"Refusing to install from a symlinked staging directory."};
    }
    const std::string nested = PathJoin(payload, kProductFolderName);
    if (IsRegularFile(PathJoin(nested, kInstalledExecutableName))) {
        payload = nested;
    }
    if (IsReparsePoint(payload) || !IsRegularFile(PathJoin(payload, kInstalledExecutableName))) {
        return platform::Error{"Installer payload directory does not contain Tovermalca.exe."};
    }
    return payload;
}

// Copies the payload tree, refusing any link; the relative paths of the
// copied files in walk order.
platform::Result<void> CopyPayload(const std::string& payload, const std::string& target,
                                   std::vector<std::string>& copied) {
    const InstallHooks hooks = CurrentInstallHooks();
    std::string error;
    bool ok = true;
    const bool walked = WalkDirectory(payload, [&](const DirectoryEntry& e) {
        const std::string destination = PathJoin(target, e.relativePath);
        if (EntryIsReparsePoint(e)) {
            error = "Refusing to copy symlink/reparse point from payload.";
            ok = false;
            return false;
        }
        if (EntryIsDirectory(e)) {
            CreateDirectoryTree(destination);
            return true;
        }
        CreateDirectoryTree(PathParent(destination));
        for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
            if (hooks.copyFile(e.fullPath, destination)) {
                copied.push_back(e.relativePath);
                return true;
            }
            hooks.sleepMs(kCopyRetryMs);
        }
        error = "Could not copy " + e.relativePath + " (file in use).";
        ok = false;
        return false;
    });
    if (!walked || !ok) {
        if (error.empty()) {
            error = "Could not enumerate payload directory.";
        }
        return platform::Error{std::move(error)};
    }
    return {};
}

void RegisterProduct(const std::string& target, const std::string& exe) {
    const platform::RegistryStore machine = platform::RegistryStore::Machine();
    const std::string& version = CurrentSetupContext().versionText;
    machine.SetString(kProductKey, kInstallLocationValue, target);
    machine.SetString(kProductKey, "Version", version);
    machine.SetString(kUninstallKey, "DisplayName", "Marlune");
    machine.SetString(kUninstallKey, "DisplayVersion", version);
    machine.SetString(kUninstallKey, "Publisher", "Marlune");
    machine.SetString(kUninstallKey, "DisplayIcon", exe);
    machine.SetString(kUninstallKey, "InstallLocation", target);
    machine.SetString(kUninstallKey, "UninstallString", Quoted(exe) + " --setup --uninstall");
    machine.SetString(kUninstallKey, "QuietUninstallString",
                      Quoted(exe) + " --setup --uninstall /VERYSILENT");
    machine.SetDword(kUninstallKey, "NoModify", 1);
    machine.SetDword(kUninstallKey, "NoRepair", 1);
}

platform::Result<void> ApplyServiceChoice(const std::string& exe, bool remoteUnlock) {
    if (remoteUnlock) {
        const uint32_t code = RunServiceTool(exe, "--install-service", kServiceInstallWaitMs);
        if (code != 0) {
            return platform::Error{"Could not install or start the Remote Unlock service (code " +
                                   std::to_string(code) + ")."};
        }
    } else if (IsMainServiceInstalled()) {
        const uint32_t code = RunServiceTool(exe, "--uninstall-service", kServiceRemoveWaitMs);
        if (code != 0) {
            return platform::Error{"Could not remove the existing Remote Unlock service (code " +
                                   std::to_string(code) + ")."};
        }
    }
    return {};
}

// The files an install put into target: the manifest's list, or the known
// names and the Web folder's files when the manifest is gone.
std::vector<std::string> InstalledFiles(const std::string& target) {
    const std::string manifest = PathJoin(target, kInstallManifestName);
    if (IsRegularFile(manifest)) {
        return ReadInstallManifest(manifest);
    }
    std::vector<std::string> files(std::begin(kFallbackInstalledFiles),
                                   std::end(kFallbackInstalledFiles));
    WalkDirectory(PathJoin(target, kWebFolderName), [&](const DirectoryEntry& e) {
        if (EntryIsPlainFile(e)) {
            files.push_back(std::string(kWebFolderName) + "/" + e.relativePath);
        }
        return true;
    });
    return files;
}

void RemoveInstalledFiles(const std::string& target, const std::string& exe) {
    const std::string running = PathNormalize(OwnExecutablePath());
    PruneEntries(target, InstalledFiles(target),
                 [&](const std::string&, const std::string& full) { return full == running; });
    unlink(PathJoin(target, kInstallManifestName).c_str());
    const uint32_t parent = CurrentSetupContext().parentProcessId;
    StartSelfDelete(parent ? parent : static_cast<uint32_t>(getpid()), exe,
                    PathJoin(target, kUninstallerName), target);
}

void UnregisterProduct() {
    const std::optional<platform::UserAccount> user = SetupUser();
    const platform::RegistryStore own = platform::RegistryStore::ForUser(user ? &*user : nullptr);
    own.DeleteValue(kRunKey, kRunValueName);
    own.DeleteKeyTree(kProductKey);
    const platform::RegistryStore machine = platform::RegistryStore::Machine();
    machine.DeleteKeyTree(kUninstallKey);
    machine.DeleteKeyTree(kProductKey);
}

platform::Result<void> CopyCompanionFiles(const std::string& source, const std::string& staging) {
    for (const char* name : kCompanionFiles) {
        const std::string from = PathJoin(source, name);
        if (IsRegularFile(from) && !IsReparsePoint(from) &&
            !CopyFileReplacing(from, PathJoin(staging, name))) {
            return platform::Error{std::string("Could not copy ") + name + "."};
        }
    }
    return {};
}

platform::Result<void> CopyWebFolder(const std::string& source, const std::string& staging) {
    const std::string web = PathJoin(source, kWebFolderName);
    if (!IsDirectory(web)) {
        return {};
    }
    if (IsReparsePoint(web)) {
        return platform::Error{"Refusing to copy a symlinked Web directory."};
    }
    std::string error;
    const std::string destination = PathJoin(staging, kWebFolderName);
    bool ok = CreateDirectoryTree(destination);
    ok = ok &&
         WalkDirectory(web,
                       [&](const DirectoryEntry& e) {
                           const std::string to = PathJoin(destination, e.relativePath);
                           if (EntryIsReparsePoint(e)) {
                               error = "Refusing to copy symlink/reparse point from Web.";
                               ok = false;
                           } else if (EntryIsDirectory(e)) {
                               ok = CreateDirectoryTree(to);
                           } else if (!CreateDirectoryTree(PathParent(to)) ||
                                      !CopyFileReplacing(e.fullPath, to)) {
                               error = "Could not copy Web\\" + e.relativePath + ".";
                               ok = false;
                           }
                           return ok;
                       }) &&
         ok;
    if (!ok) {
        return platform::Error{error.empty() ? "Could not copy the Web directory." : error};
    }
    return {};
}

}  // namespace

platform::Result<void> InstallProduct(const std::string& folder, bool remoteUnlock,
                                      bool desktopShortcut) {
    const std::string target = PathStripTrailingSeparators(PathNormalize(folder));
    if (platform::Result<void> valid = ValidateInstallFolder(target); !valid) {
        return valid;
    }
    const platform::Result<std::string> resolved = ResolvePayload();
    if (!resolved) {
        return platform::Error{resolved.error()};
    }
    const std::string& payload = resolved.value();
    StopRunningInstances();
    const std::string sessionFolder = PathJoin(target, kSessionFolderName);
    if (IsDirectory(sessionFolder) && !IsReparsePoint(sessionFolder)) {
        DeleteTree(sessionFolder);
    }
    if (!CreateDirectoryTree(target) || IsReparsePoint(target)) {
        return platform::Error{"Could not create install directory."};
    }
    if (platform::Result<void> secured = SecureFolder(target); !secured) {
        return secured;
    }
    const std::string manifest = PathJoin(target, kInstallManifestName);
    const std::vector<std::string> old =
        IsRegularFile(manifest) ? ReadInstallManifest(manifest) : std::vector<std::string>{};
    std::vector<std::string> copied;
    if (platform::Result<void> done = CopyPayload(payload, target, copied); !done) {
        return done;
    }
    copied.push_back(kInstallManifestName);
    if (!old.empty()) {
        PruneEntries(target, old, KeepEntriesListedIn(copied));
    }
    WriteInstallManifest(manifest, copied);

    const std::string exe = PathJoin(target, kInstalledExecutableName);
    const InstallPlaces places = CurrentInstallPlaces();
    CurrentInstallHooks().ensureFirewall(exe);
    CreateShortcut(places.applications, exe);
    if (desktopShortcut) {
        const std::optional<platform::UserAccount> user = SetupUser();
        CreateShortcut(UserDesktop(), exe, user ? &*user : nullptr);
    }
    UpdateMachinePath(target, true);
    RegisterProduct(target, exe);
    return ApplyServiceChoice(exe, remoteUnlock);
}

bool UninstallProduct() {
    const std::string target = PathStripTrailingSeparators(PathNormalize(DefaultInstallFolder()));
    const std::string exe = PathJoin(target, kInstalledExecutableName);
    if (FileExists(exe)) {
        RunServiceTool(exe, "--uninstall-service", kServiceRemoveWaitMs);
    }
    StopRunningInstances();
    CurrentInstallHooks().removeFirewall();
    const std::optional<platform::UserAccount> user = SetupUser();
    DeleteShortcut(CurrentInstallPlaces().applications);
    DeleteShortcut(UserDesktop(), user ? &*user : nullptr);
    UpdateMachinePath(target, false);
    UnregisterProduct();
    if (!target.empty() && target[0] == '/' && !IsDriveRoot(target) && IsDirectory(target) &&
        !IsReparsePoint(target)) {
        RemoveInstalledFiles(target, exe);
    }
    return true;
}

platform::Result<void> InstallFromStaging(uint32_t uiProcessId) {
    const std::string exe = OwnExecutablePath();
    const std::string source = PathParent(exe);
    if (exe.empty() || source.empty()) {
        return platform::Error{"Could not locate the running executable."};
    }
    const platform::Result<std::string> created = CreateProtectedStagingFolder();
    if (!created) {
        return platform::Error{created.error()};
    }
    const std::string& staging = created.value();
    platform::Result<void> done;
    if (!CopyFileReplacing(exe, PathJoin(staging, kInstalledExecutableName))) {
        done = platform::Error{"Could not copy Tovermalca.exe."};
    }
    if (done) {
        done = CopyCompanionFiles(source, staging);
    }
    if (done) {
        done = CopyWebFolder(source, staging);
    }
    if (done) {
        SetupContext& context = CurrentSetupContext();
        const SetupContext saved = context;
        context.payloadFolder = staging;
        context.parentProcessId = uiProcessId;
        done = InstallProduct(DefaultInstallFolder(), true, false);
        context.payloadFolder = saved.payloadFolder;
        context.parentProcessId = saved.parentProcessId;
    }
    DeleteTree(staging);
    return done;
}

}  // namespace marlune

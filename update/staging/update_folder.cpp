/*
 * Decides whether the running copy may update itself and prepares the folder it would use. The
 * facts about the process are gathered first and passed in as plain values, so the selection
 * depends on them and on the file system. Root copies get a folder beneath the program folder that
 * must pass ownership and mode checks, while an ordinary user's portable copy gets one under the
 * user's data folder. A refusal carries an empty folder together with a message and a code.
 */
#include "update/staging/update_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/filesystem/file_helpers.h"
#include "core/prefs/device_identity.h"
#include "core/prefs/preferences.h"
#include "core/system/system_services.h"
#include "core/text/file.h"
#include "core/text/path.h"
#include "platform/folders/known_folders.h"
#include "platform/registry/registry_store.h"

namespace marlune {

namespace {

constexpr mode_t kSecureFolderMode = 0700;
constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Marlune";

UpdateFolderSelection NoFolder(const char* message, const char* code) {
    UpdateFolderSelection s;
    s.message = message;
    s.code = code;
    return s;
}

// A plain directory owned by root, seen without following a link.
bool IsSecureDirectory(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == 0;
}

UpdateFolderSelection ProgramUpdatesFolder(const UpdateCopyFacts& facts, int mode) {
    struct stat st {};
    // The program folder must itself be a real directory, because the secure-folder check below
    // examines only the "updates" level and not its parent.
    if (facts.programFolder.empty() || lstat(facts.programFolder.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return NoFolder("Cartella d'installazione non valida", "bad-folder");
    const std::string folder = PathJoin(facts.programFolder, "updates");
    UpdateFolderSelection s;
    if (const platform::Result<void> secured = EnsureSecureFolder(folder); !secured) {
        s.message = secured.error();
        s.code = "bad-folder";
        return s;
    }
    s.folder = folder;
    s.mode = mode;
    return s;
}

bool EnsureUserFolder(const std::string& path) {
    struct stat st {};
    // The result of mkdir is not examined because the second lstat decides, which also accepts a
    // directory that another process created in between. A symbolic link fails, since lstat does
    // not follow it.
    if (lstat(path.c_str(), &st) != 0)
        mkdir(path.c_str(), kSecureFolderMode);
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const char* UpdateFolderModeName(int mode) {
    switch (mode) {
        case kUpdateFolderInstalled:
            return "installed";
        case kUpdateFolderSession:
            return "session";
        case kUpdateFolderUser:
            return "user";
        default:
            return "";
    }
}

std::string ProgramFolder() {
    const std::string exe = own_exe_path();
    return exe.empty() ? exe : PathParent(exe);
}

UpdateCopyFacts CurrentCopyFacts(const std::string& sessionCopyFolder) {
    UpdateCopyFacts facts;
    facts.system = TokenIsLocalSystem();
    facts.programFolder = ProgramFolder();
    facts.installed = IsInstalledCopy(facts.programFolder);
    facts.sessionCopyFolder = sessionCopyFolder;
    return facts;
}

UpdateFolderSelection SelectUpdateFolder(const UpdateCopyFacts& facts) {
    // Both folders must be known: a copy without a session folder can never count as the session
    // copy.
    const bool sessionCopy = !facts.programFolder.empty() && !facts.sessionCopyFolder.empty() &&
                             SamePath(facts.programFolder, facts.sessionCopyFolder);
    // The order matters: a root copy that is both installed and the session copy is treated as
    // installed. Past the three root cases only ordinary users remain, and for them an installed
    // copy is refused.
    if (facts.system && facts.installed)
        return ProgramUpdatesFolder(facts, kUpdateFolderInstalled);
    if (facts.system && sessionCopy)
        return ProgramUpdatesFolder(facts, kUpdateFolderSession);
    if (facts.system)
        return NoFolder("Copia portabile fuori dalla cartella prevista", "portable");
    if (facts.installed)
        return NoFolder("Copia installata che non gira come servizio", "not-service");
    UpdateFolderSelection s;
    s.folder = UserUpdatesFolder();
    if (s.folder.empty())
        return NoFolder("Cartella degli aggiornamenti dell'utente non utilizzabile", "bad-folder");
    s.mode = kUpdateFolderUser;
    return s;
}

// Works in three steps: clear away whatever is not a root-owned directory, create the folder or
// correct its mode, then look again at the result. Only the last look leads to success, so the
// earlier steps need not be relied on.
platform::Result<void> EnsureSecureFolder(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !IsSecureDirectory(st)) {
        DeleteTree(path);
        // Deletion is judged by whether the path is still there, not by what DeleteTree reports.
        if (lstat(path.c_str(), &st) == 0) {
            return platform::Error{"Cartella degli aggiornamenti non sicura e non rimovibile"};
        }
    }
    const bool exists = lstat(path.c_str(), &st) == 0;
    if ((exists && chmod(path.c_str(), kSecureFolderMode) != 0) ||
        (!exists && mkdir(path.c_str(), kSecureFolderMode) != 0)) {
        return platform::Error{"Impossibile creare la cartella degli aggiornamenti"};
    }
    // mkdir's mode is reduced by the umask and the owner is whoever runs the process, so both are
    // confirmed here. The mask 07777 includes the setuid, setgid and sticky bits, so 02700 is
    // refused although its permission bits are 0700.
    if (lstat(path.c_str(), &st) != 0 || !IsSecureDirectory(st) ||
        (st.st_mode & 07777) != kSecureFolderMode) {
        return platform::Error{"Cartella degli aggiornamenti non sicura"};
    }
    return {};
}

std::string UserUpdatesFolder() {
    const std::string data = platform::KnownFolderPath(platform::KnownFolder::LocalAppData);
    if (data.empty())
        return {};
    const std::string product = PathJoin(data, "Marlune");
    const std::string updates = PathJoin(product, "updates");
    // The outer folder has to come first, since each call creates a single level.
    if (!EnsureUserFolder(product) || !EnsureUserFolder(updates))
        return {};
    return updates;
}

std::string InstallLocationOf(bool machine, const std::string& key) {
    const platform::RegistryStore store =
        machine ? platform::RegistryStore::Machine() : platform::RegistryStore::ForUser(nullptr);
    std::string value;
    if (store.GetString(key, "InstallLocation", value) != platform::kRegistryOk)
        return {};
    // A stored string may carry its terminating zeros as data; std::string would count them and
    // the path comparison would then fail.
    while (!value.empty() && value.back() == '\0')
        value.pop_back();
    return value;
}

bool IsInstalledCopy(const std::string& programFolder) {
    if (programFolder.empty())
        return false;
    // The uninstaller beside the program settles the question without the registry. Otherwise up
    // to four places are tried, two keys in the machine hive and then the same two for the user.
    if (FileExists(PathJoin(programFolder, "Uninstall.exe")))
        return true;
    for (bool machine : {true, false}) {
        for (const char* key : {kProductKey, kUninstallKey}) {
            const std::string location = InstallLocationOf(machine, key);
            if (!location.empty() && SamePath(location, programFolder))
                return true;
        }
    }
    return false;
}

bool SamePath(const std::string& a, const std::string& b) {
    // Two empty paths would have equal normalised texts, so unknown folders are kept from matching
    // each other.
    if (a.empty() || b.empty())
        return false;
    // Comparing the files themselves recognises one folder reached by two different paths; the
    // text comparison remains for paths where that test does not succeed.
    if (IsSameFile(a, b))
        return true;
    return PathNormalize(a) == PathNormalize(b);
}

}  // namespace marlune

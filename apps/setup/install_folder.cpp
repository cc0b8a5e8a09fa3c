#include "apps/setup/install_folder.h"

#include <sys/stat.h>

#include <cwctype>
#include <vector>

#include "apps/setup/install_places.h"
#include "core/filesystem/directory_walker.h"
#include "core/filesystem/file_helpers.h"
#include "core/filesystem/process_helpers.h"
#include "core/prefs/preferences.h"
#include "core/text/path.h"
#include "core/text/utf16.h"
#include "platform/registry/registry_store.h"

namespace marlune {

namespace {

// The other platform's registry buffer held 259 characters and the NUL; a
// longer value is no install location anyone wrote.
constexpr size_t kMaxInstallLocationChars = 259;

// Files an installation holds; the first names mark one.
constexpr const char* kMarkingFiles[] = {kInstalledExecutableName, "Marlune.exe"};
constexpr const char* kOtherFiles[] = {"marlune.com", "LICENSE",       "THIRD_PARTY_LICENSES.md",
                                       "NOTICE.md",   "Uninstall.exe", "install-manifest.txt"};
constexpr const char* kMarkingFolders[] = {"sessione", "updates"};
constexpr const char* kOtherFolders[] = {"Web"};
// Copies of the executable the update helper could not delete:
// "<executable>." digits ".old".
constexpr char kOldCopySuffix[] = ".old";

bool IsNativeAbsolute(std::string_view path) {
    return !path.empty() && path[0] == '/';
}

template <size_t N>
bool NameIn(const std::string& name, const char* const (&names)[N]) {
    for (const char* n : names) {
        if (NamesEqualNoCase(name, n)) {
            return true;
        }
    }
    return false;
}

bool IsOldExecutableCopy(const std::string& name) {
    const std::string prefix = std::string(kInstalledExecutableName) + ".";
    const size_t suffix = sizeof kOldCopySuffix - 1;
    if (name.size() <= prefix.size() + suffix ||
        !NamesEqualNoCase(name.substr(0, prefix.size()), prefix) ||
        !NamesEqualNoCase(name.substr(name.size() - suffix), kOldCopySuffix)) {
        return false;
    }
    for (size_t i = prefix.size(); i < name.size() - suffix; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    return true;
}

// The install location of one hive, or empty.
std::string ReadInstallLocation(const platform::RegistryStore& hive) {
    std::string value;
    if (hive.GetString(kProductKey, kInstallLocationValue, value) != platform::kRegistryOk ||
        value.size() > kMaxInstallLocationChars * 3) {
        return {};
    }
    return value;
}

// The hives whose install location counts, in the order they are asked.
std::vector<platform::RegistryStore> LocationHives() {
    std::vector<platform::RegistryStore> hives{platform::RegistryStore::Machine()};
    if (!IsProcessElevated()) {
        hives.push_back(platform::RegistryStore::ForUser(nullptr));
    }
    return hives;
}

}  // namespace

std::string DefaultInstallFolder() {
    for (const platform::RegistryStore& hive : LocationHives()) {
        std::string value = ReadInstallLocation(hive);
        if (!value.empty()) {
            return value;
        }
    }
    return PathJoin(CurrentInstallPlaces().programFiles, kProductFolderName);
}

std::string CanonicalFolderKey(const std::string& path) {
    std::string key = CanonicalPath(path);
    while (key.size() > 1 && key.back() == '/') {
        key.pop_back();
    }
    return key;
}

bool IsRegisteredInstallFolder(const std::string& path) {
    const std::string key = CanonicalFolderKey(path);
    if (key.empty()) {
        return false;
    }
    for (const platform::RegistryStore& hive : LocationHives()) {
        std::string value = ReadInstallLocation(hive);
        if (!value.empty() && CanonicalFolderKey(value) == key) {
            return true;
        }
    }
    return false;
}

bool LooksLikeInstallFolder(const std::string& path) {
    bool marked = false;
    bool known = true;
    const bool listed = ListDirectory(path, [&](const DirectoryEntry& e) {
        if (EntryIsReparsePoint(e)) {
            known = false;
        } else if (EntryIsDirectory(e)) {
            known = NameIn(e.name, kMarkingFolders) || NameIn(e.name, kOtherFolders);
            marked = marked || NameIn(e.name, kMarkingFolders);
        } else {
            known = NameIn(e.name, kMarkingFiles) || NameIn(e.name, kOtherFiles) ||
                    IsOldExecutableCopy(e.name);
            marked = marked || NameIn(e.name, kMarkingFiles);
        }
        return known;
    });
    struct stat st;
    return listed && known && marked && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSafeRelativePath(std::string_view text) {
    if (text.empty() || IsAbsolutePath(text) || text[0] == '\\' || text[0] == '/' ||
        (text.size() > 1 && text[1] == ':')) {
        return false;
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\\/", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view part = text.substr(start, end - start);
        if (part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool NamesEqualNoCase(std::string_view a, std::string_view b) {
    const std::u16string wa = Utf8ToWide(a);
    const std::u16string wb = Utf8ToWide(b);
    if (wa.size() != wb.size()) {
        return false;
    }
    for (size_t i = 0; i < wa.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(wa[i])) !=
            std::towlower(static_cast<wint_t>(wb[i]))) {
            return false;
        }
    }
    return true;
}

platform::Result<void> ValidateInstallFolder(const std::string& path) {
    if (!IsNativeAbsolute(path)) {
        return platform::Error{"Please choose a valid absolute install folder."};
    }
    const std::string normal = PathNormalize(path);
    if (IsDriveRoot(normal)) {
        return platform::Error{"Cannot install directly into a drive root."};
    }
    struct stat st;
    if (stat(normal.c_str(), &st) != 0) {
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        return platform::Error{"Selected path is not a folder."};
    }
    if (IsEmptyDirectory(normal) || IsRegisteredInstallFolder(normal) ||
        LooksLikeInstallFolder(normal)) {
        return {};
    }
    return platform::Error{
        "Selected folder is not empty. Choose an empty folder or the existing Marlune folder."};
}

}  // namespace marlune

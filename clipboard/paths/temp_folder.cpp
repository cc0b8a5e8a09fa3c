#include "clipboard/paths/temp_folder.h"

#include "clipboard/paths/clipboard_paths.h"
#include "core/filesystem/directory_walker.h"
#include "core/filesystem/file_helpers.h"
#include "core/sessionuser/session_user.h"
#include "core/text/file.h"
#include "core/text/path.h"

namespace marlune {

namespace {

constexpr char kFolderName[] = "MarluneClipboard";
// 24 hours in FILETIME units (100 ns).
constexpr uint64_t kMaxEntryAge = 864000000000ull;

}  // namespace

platform::Result<std::string> clipboard_temp_folder() {
    const platform::Result<bool> system = process_is_local_system();
    if (!system) {
        return platform::Error{system.error()};
    }
    const platform::Result<std::string> local =
        user_known_folder(platform::KnownFolder::LocalAppData);
    if (local) {
        return PathJoin(PathJoin(local.value(), "Temp"), kFolderName);
    }
    if (system.value()) {
        return platform::Error{local.error()};
    }
    return PathJoin(TempFolderPath(), kFolderName);
}

void remove_old_entries(const std::string& folder) {
    const uint64_t now = CurrentFileTime();
    std::vector<DirectoryEntry> old;
    ListDirectory(folder, [&](const DirectoryEntry& e) {
        const bool kind = EntryIsDirectory(e) || EntryIsPlainFile(e);
        if (!EntryIsReparsePoint(e) && kind && now > e.lastWriteTime &&
            now - e.lastWriteTime > kMaxEntryAge) {
            old.push_back(e);
        }
        return true;
    });
    for (const DirectoryEntry& e : old) {
        DeleteTree(e.fullPath);
    }
}

void cleanup_clipboard_temp() {
    const platform::Result<std::string> temp = clipboard_temp_folder();
    if (!temp) {
        return;
    }
    const std::string& folder = temp.value();
    SessionUserImpersonation as(false);
    if (as.ok() && FileExists(folder) && !folder_missing_or_link(folder)) {
        remove_old_entries(folder);
    }
}

}  // namespace marlune

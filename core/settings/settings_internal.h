#pragma once
// Pieces of the settings store shared by its source files.

#include <mutex>
#include <optional>
#include <string>

#include "platform/identity/accounts.h"

namespace marlune {

namespace settings_internal {

constexpr size_t kMaxFileBytes = 0x1000000;
constexpr size_t kChunkBytes = 0x100000;

// The settings lock and the seat directory override it guards.
std::mutex& Lock();
std::string& DirectoryOverride();

enum class ReadStatus {
    Ok,          // bytes read
    Missing,     // no such file
    Empty,       // no bytes
    TooLarge,    // larger than the limit
    Unreadable,  // it exists but cannot be opened or read
};

struct FileText {
    ReadStatus status = ReadStatus::Missing;
    std::string bytes;
};

// Reads the file, as the given account when there is one.
FileText ReadFileText(const std::string& path,
                      const std::optional<platform::UserAccount>& asUser = std::nullopt);

// The account whose per-user folder holds the legacy file: the session's
// user for a root process, nobody (the process itself) otherwise.
std::optional<platform::UserAccount> LegacyOwner();

// What the legacy per-user file offers in place of a missing settings file.
// A root process takes only the user's own preferences from it: the file
// belongs to an ordinary account, which must not decide who gets in.
std::string LegacyFallbackText();

// Why a file that exists cannot be used as settings (it cannot be read,
// is larger than the limit, is not JSON or holds no object); empty when it
// is usable, missing or empty.
std::string FileProblem(const FileText& file, const std::string& path);

// Gives the settings folder its sharing: refuses a link; root makes it
// root:marlune 2770 (or 0700 without the group), an owner makes it 0700
// unless it is already shared through the group.
bool ApplySettingsDirectoryAcl(const std::string& dir);

}  // namespace settings_internal

}  // namespace marlune

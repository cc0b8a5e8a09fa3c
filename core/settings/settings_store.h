#pragma once
// The host's persistent configuration: settings.json (every section of the
// host's settings) and sessions.json (login sessions), read whole and
// changed only by read-modify-write transactions that end in an atomic
// replacement of the file. One process-wide lock serialises every access;
// a mutator runs under it and must not call back into this store.
//
// On this platform the machine-wide settings folder belongs to root and to
// the group "marlune" (mode 2770, files 0660) when that group exists, else
// to its owner alone: never to other local accounts, since the files hold
// the device PIN and the relay device key.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"
#include "platform/errors/result.h"
#include "platform/folders/known_folders.h"
#include "platform/identity/accounts.h"

namespace marlune {

using SettingsMutator = std::function<void(JsonValue& settings)>;

// <known folder>/Marlune/<leaf>; empty when the folder cannot be resolved.
std::string ProductFolderPath(platform::KnownFolder folder,
                              const std::optional<platform::UserAccount>& user,
                              std::string_view leaf);
std::string ProgramDataPath(std::string_view leaf);
// The leaf in the seat directory when one is set, else in ProgramData.
std::string SettingsFilePath(std::string_view leaf);
// The per-user settings file of older installs (read only, never written):
// the current user's, or for a root process that of its session's user.
std::string LegacyUserSettingsPath();

JsonValue LoadSettings();
platform::Result<void> SaveSettings(const SettingsMutator& mutator);
JsonValue LoadSessionsFile();
bool SaveSessionsFile(const SettingsMutator& mutator);
// Why settings.json (or sessions.json) exists but cannot be used: it cannot
// be read, is larger than 16 MiB, is not valid JSON or holds no object.
// Empty while the file is usable, missing or empty. Every save over such a
// file is refused with this text and leaves the file as it is.
std::string SettingsFileProblem();
std::string SessionsFileProblem();
// ProgramData's settings.json, whatever seat directory is set.
JsonValue LoadMachineSettings();
// Makes every later access of this process use the directory (a seat's).
// An empty path restores the machine-wide location.
void SetSettingsDirectory(std::string_view directory);

// The transaction behind the saves; the caller holds the settings lock.
platform::Result<void> WriteJsonFileAtomic(const std::string& target, bool useLegacyFallback,
                                           const SettingsMutator& mutator);

// The file's bytes when its size is 1 byte to 16 MiB, else empty.
std::string ReadWholeFile(const std::string& path);
std::string ReadSettingsText(const std::string& path);
// The parsed object, or a new empty object for anything else.
JsonValue ParseSettingsObject(std::string_view text);

}  // namespace marlune

#pragma once
// A small file-backed registry: one file per hive holding typed values
// (strings, 32-bit numbers and byte strings) under case-insensitive key paths. Every write
// replaces the whole file atomically (temporary file, flush, rename, folder
// flush) under an advisory lock shared with other processes.
//
// Hive files:
//   machine  <ProgramData>/registry/machine.reg
//   user     <LocalAppData>/marlune/registry/user.reg of that account
// A root process that opens another account's hive does every file access
// for it as that account, so the file stays the user's own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/identity/accounts.h"

namespace marlune::platform {

// Results use the Windows error numbers the callers test for.
enum RegistryResult : int {
    kRegistryOk = 0,
    kRegistryNotFound = 2,      // no such value (ERROR_FILE_NOT_FOUND)
    kRegistryAccessDenied = 5,  // the hive file cannot be read or replaced
    kRegistryWrongType = 13,    // the value exists with another type (ERROR_INVALID_DATA)
    kRegistryBadHive = 1009,    // the hive file is damaged (ERROR_BADDB)
    kRegistryNoPath = 3,        // the hive's folder cannot be resolved (ERROR_PATH_NOT_FOUND)
    kRegistryHiveFull = 1450,   // the write would pass the hive's size limit
                                // (ERROR_NO_SYSTEM_RESOURCES); the hive is kept
};

class RegistryStore {
  public:
    // The machine-wide hive.
    static RegistryStore Machine();
    // The hive of an account; null means the process's own account.
    static RegistryStore ForUser(const UserAccount* user);

    RegistryStore(std::string path, std::optional<UserAccount> actAs);

    int GetString(std::string_view key, std::string_view name, std::string& out) const;
    int GetDword(std::string_view key, std::string_view name, uint32_t& out) const;
    int SetString(std::string_view key, std::string_view name, std::string_view value) const;
    int SetDword(std::string_view key, std::string_view name, uint32_t value) const;
    // Byte strings of any length (REG_BINARY).
    int GetBinary(std::string_view key, std::string_view name, std::string& out) const;
    int SetBinary(std::string_view key, std::string_view name, std::string_view bytes) const;
    // kRegistryNotFound when the value did not exist.
    int DeleteValue(std::string_view key, std::string_view name) const;
    // Every value of the key and of the keys below it; kRegistryNotFound
    // when there was none.
    int DeleteKeyTree(std::string_view key) const;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::optional<UserAccount> actAs_;
};

}  // namespace marlune::platform

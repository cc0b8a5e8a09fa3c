#pragma once
// Local accounts as the rest of the program sees them. Root plays the
// machine account (LocalSystem); every other account is an ordinary user.
// Accounts are named by SID strings where the host's formats need one:
// root is "S-1-5-18", any other uid N is "S-1-22-1-N" (the usual mapping of
// Unix users into the SID space).

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlune::platform {

// The account a "token" stands for.
struct UserAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};

inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";

std::optional<UserAccount> LookupUser(uid_t uid);
std::optional<UserAccount> LookupUserByName(std::string_view name);

// The account of the process's effective uid (its "process token").
std::optional<UserAccount> ProcessAccount();

// True when the process's effective uid is root.
bool ProcessIsMachineAccount();

std::string SidForUid(uid_t uid);
// The uid a SID string names, when it is one of the two forms above.
std::optional<uid_t> UidForSid(std::string_view sid);

// The account's groups (its own group among them), as getgrouplist gives
// them; its own group alone when they cannot be read.
std::vector<gid_t> AccountGroups(const UserAccount& user);

// The gid of a local group, when it exists.
std::optional<gid_t> LookupGroup(std::string_view name);

}  // namespace marlune::platform

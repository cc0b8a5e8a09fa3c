#include "platform/identity/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <vector>

namespace marlune::platform {

namespace {

std::optional<UserAccount> FromPasswd(const passwd* pw) {
    if (!pw) {
        return std::nullopt;
    }
    UserAccount a;
    a.uid = pw->pw_uid;
    a.gid = pw->pw_gid;
    a.name = pw->pw_name ? pw->pw_name : "";
    a.home = pw->pw_dir ? pw->pw_dir : "";
    return a;
}

size_t BufferSize(int which) {
    long n = sysconf(which);
    return n > 0 ? static_cast<size_t>(n) : 16384;
}

}  // namespace

std::optional<UserAccount> LookupUser(uid_t uid) {
    std::vector<char> buf(BufferSize(_SC_GETPW_R_SIZE_MAX));
    passwd pw{};
    passwd* out = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &out) != 0) {
        return std::nullopt;
    }
    return FromPasswd(out);
}

std::optional<UserAccount> LookupUserByName(std::string_view name) {
    std::string n(name);
    std::vector<char> buf(BufferSize(_SC_GETPW_R_SIZE_MAX));
    passwd pw{};
    passwd* out = nullptr;
    if (n.empty() || getpwnam_r(n.c_str(), &pw, buf.data(), buf.size(), &out) != 0) {
        return std::nullopt;
    }
    return FromPasswd(out);
}

std::optional<UserAccount> ProcessAccount() {
    return LookupUser(geteuid());
}

bool ProcessIsMachineAccount() {
    return geteuid() == 0;
}

std::string SidForUid(uid_t uid) {
    if (uid == 0) {
        return std::string(kLocalSystemSid);
    }
    return "S-1-22-1-" + std::to_string(uid);
}

std::optional<uid_t> UidForSid(std::string_view sid) {
    if (sid == kLocalSystemSid) {
        return 0;
    }
    constexpr std::string_view kPrefix = "S-1-22-1-";
    if (sid.substr(0, kPrefix.size()) != kPrefix) {
        return std::nullopt;
    }
    std::string_view digits = sid.substr(kPrefix.size());
    unsigned long v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || v == 0 ||
        v > 0xFFFFFFFEul) {
        return std::nullopt;
    }
    return static_cast<uid_t>(v);
}

std::optional<gid_t> LookupGroup(std::string_view name) {
    std::string n(name);
    std::vector<char> buf(BufferSize(_SC_GETGR_R_SIZE_MAX));
    group gr{};
    group* out = nullptr;
    if (n.empty() || getgrnam_r(n.c_str(), &gr, buf.data(), buf.size(), &out) != 0 || !out) {
        return std::nullopt;
    }
    return out->gr_gid;
}

std::vector<gid_t> AccountGroups(const UserAccount& user) {
    int n = 32;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &n) < 0) {
        groups.resize(static_cast<size_t>(n));
        if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &n) < 0) {
            return {user.gid};
        }
    }
    groups.resize(static_cast<size_t>(n > 0 ? n : 0));
    return groups;
}

}  // namespace marlune::platform

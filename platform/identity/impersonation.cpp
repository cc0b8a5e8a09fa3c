#include "platform/identity/impersonation.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace marlune::platform {

namespace {

// glibc's setgroups() changes every thread of the process; the raw system
// call changes only the calling one, which is what impersonation needs.
bool ThreadSetGroups(const std::vector<gid_t>& groups) {
    return syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

std::vector<gid_t> ThreadGroups() {
    int n = getgroups(0, nullptr);
    std::vector<gid_t> g(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) {
        n = getgroups(n, g.data());
        g.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    return g;
}

}  // namespace

ScopedImpersonation::ScopedImpersonation(const UserAccount& user) {
    if (geteuid() != 0 || user.uid == 0) {
        ok_ = geteuid() == user.uid;
        return;
    }
    savedGroups_ = ThreadGroups();
    if (!ThreadSetGroups(AccountGroups(user))) {
        return;
    }
    // setfsgid/setfsuid report the previous value; read back to confirm.
    setfsgid(user.gid);
    setfsuid(user.uid);
    if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != user.uid ||
        static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) != user.gid) {
        setfsuid(0);
        setfsgid(getegid());
        ThreadSetGroups(savedGroups_);
        return;
    }
    ok_ = true;
    active_ = true;
}

ScopedImpersonation::~ScopedImpersonation() {
    if (!active_) {
        return;
    }
    setfsuid(geteuid());
    setfsgid(getegid());
    const bool groups = ThreadSetGroups(savedGroups_);
    // A thread of the host must never go on with the user's rights: when
    // the identity cannot be put back, the process ends here and now.
    if (!groups || static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != geteuid() ||
        static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) != getegid()) {
        std::abort();
    }
}

}  // namespace marlune::platform

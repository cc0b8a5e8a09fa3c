#include "platform/identity/impersonation.h"

#include <grp.h>
#include <linux/capability.h>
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

// The calling thread's capability sets (capabilities are per thread).
bool ThreadCapabilities(Capabilities& caps) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
        caps.effective[i] = data[i].effective;
        caps.permitted[i] = data[i].permitted;
        caps.inheritable[i] = data[i].inheritable;
    }
    return true;
}

// Sets the calling thread's effective set; the permitted set stays, so
// what was dropped can be raised again.
bool SetThreadEffective(const Capabilities& caps, bool none) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
        data[i].effective = none ? 0 : caps.effective[i];
        data[i].permitted = caps.permitted[i];
        data[i].inheritable = caps.inheritable[i];
    }
    return syscall(SYS_capset, &header, data) == 0;
}

bool NoEffectiveCapabilities() {
    Capabilities now;
    if (!ThreadCapabilities(now)) {
        return false;
    }
    for (uint32_t word : now.effective) {
        if (word != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool RaiseThreadCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (auto& d : data) {
        d.effective = d.permitted;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

ScopedImpersonation::ScopedImpersonation(const UserAccount& user) {
    if (geteuid() != 0 || user.uid == 0) {
        ok_ = geteuid() == user.uid;
        return;
    }
    // A thread already acting as the user goes on as it is (it could not
    // switch again: its capabilities are dropped meanwhile).
    if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == user.uid) {
        ok_ = true;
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
    // The user's rights alone: root's other capabilities stay out of reach
    // meanwhile (CAP_SYS_PTRACE would follow /proc/PID/cwd and /proc/PID/root
    // of any process, whatever the fsuid).
    const bool read = ThreadCapabilities(savedCaps_);
    if (!read || !SetThreadEffective(savedCaps_, true) || !NoEffectiveCapabilities()) {
        if (read) {
            SetThreadEffective(savedCaps_, false);
        }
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
    // The capabilities come back first: setting the groups needs them.
    const bool caps = SetThreadEffective(savedCaps_, false);
    setfsuid(geteuid());
    setfsgid(getegid());
    const bool groups = ThreadSetGroups(savedGroups_);
    // A thread of the host must never go on with the user's rights: when
    // the identity cannot be put back, the process ends here and now.
    if (!caps || !groups || static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != geteuid() ||
        static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) != getegid()) {
        std::abort();
    }
}

}  // namespace marlune::platform

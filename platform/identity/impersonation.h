#pragma once
// Acting for another account on the calling thread only: file-system
// identity (fsuid, fsgid) and supplementary groups are switched for this
// thread, so files opened or created meanwhile belong to that account and
// are checked against its rights, and the thread's effective capabilities
// are dropped meanwhile, so root's privileges reach nothing either. Only root can impersonate; for
// anyone else the object does nothing and reports that it is not impersonating. Putting the
// thread's own identity back cannot fail quietly: when it does, the process aborts.

#include <cstdint>
#include <vector>

#include "platform/identity/accounts.h"

namespace marlune::platform {

// A thread's capability sets, as the kernel's 64-bit masks in two words.
struct Capabilities {
    uint32_t effective[2] = {};
    uint32_t permitted[2] = {};
    uint32_t inheritable[2] = {};
};

// Raises every permitted capability into the calling thread's effective set
// again: what a child forked by an impersonating thread needs before it can
// change its user. Makes only system calls, so it is safe after a fork.
bool RaiseThreadCapabilities();

class ScopedImpersonation {
  public:
    explicit ScopedImpersonation(const UserAccount& user);
    ~ScopedImpersonation();
    ScopedImpersonation(const ScopedImpersonation&) = delete;
    ScopedImpersonation& operator=(const ScopedImpersonation&) = delete;

    // True when the thread now acts as the user (also when it already was).
    bool ok() const { return ok_; }
    bool impersonating() const { return active_; }

  private:
    bool ok_ = false;
    bool active_ = false;
    std::vector<gid_t> savedGroups_;
    Capabilities savedCaps_;
};

}  // namespace marlune::platform

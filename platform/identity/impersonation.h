#pragma once
// Acting for another account on the calling thread only: file-system
// identity (fsuid, fsgid) and supplementary groups are switched for this
// thread, so files opened or created meanwhile belong to that account and
// are checked against its rights. Only root can impersonate; for anyone
// else the object does nothing and reports that it is not impersonating.
// Putting the thread's own identity back cannot fail quietly: when it does,
// the process aborts.

#include <vector>

#include "platform/identity/accounts.h"

namespace marlune::platform {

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
};

}  // namespace marlune::platform

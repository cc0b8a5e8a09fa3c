#pragma once
// The session user's rights for one file-browser request. A host running
// as root acts as the interactive user on the calling thread while the
// scope lives; a host running as the user already has those rights.
//
// When a root host cannot act as the user (nobody is logged on, or the
// switch failed) the scope reports failed(), and the operations refuse to
// go on: running them with the host's own rights would hand the whole
// machine to the technician.

#include "core/sessionuser/session_user.h"

namespace marlune {

class FsUserScope {
  public:
    FsUserScope() : impersonation_(false, ImpersonationFailure::kRefuse) {}
    FsUserScope(const FsUserScope&) = delete;
    FsUserScope& operator=(const FsUserScope&) = delete;

    bool failed() const { return !impersonation_.ok(); }
    // The account acted for; null when the host runs as the user itself.
    const platform::UserAccount* user() const { return impersonation_.user(); }

  private:
    SessionUserImpersonation impersonation_;
};

}  // namespace marlune

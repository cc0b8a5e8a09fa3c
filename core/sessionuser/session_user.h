#pragma once
// The interactive user of the host's session, and acting as that user.
//
// A host running as root (the machine account) must read and write the
// user's files with the user's rights; a host running as the user already
// has them. The session user is the user of the host's own login session,
// else of the active session of seat0, else the account that runs the local
// X display. "Token" in the names below means that account.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/errors/result.h"
#include "platform/folders/known_folders.h"
#include "platform/identity/accounts.h"
#include "platform/identity/impersonation.h"

namespace marlune {

inline constexpr char kIdentityUnknownMessage[] = "Could not determine process identity.";
inline constexpr char kSessionUnavailableMessage[] =
    "Active user session unavailable for clipboard file access.";
inline constexpr char kImpersonationFailedMessage[] = "Failed to impersonate session user.";
// The code reported upward when the process identity is unknown.
inline constexpr uint32_t kIdentityUnknownCode = 5;

// Whether the process runs as the machine account. The answer is decided
// once per process and kept, a failed decision too; an error when it cannot
// be decided.
platform::Result<bool> process_is_local_system();

// The session user; nothing when nobody is logged on, with the Windows
// error in error (ERROR_NO_TOKEN).
std::optional<platform::UserAccount> session_user_token(uint32_t* error = nullptr);

// What a failed impersonation means for the caller: refuse the operation,
// or let it run with the host's own rights (the remote file browser's rule).
enum class ImpersonationFailure { kRefuse, kRunAsHost };

// Acts as the session user on the calling thread for the object's life.
// Built and destroyed on one thread; never copied or moved.
class SessionUserImpersonation {
  public:
    explicit SessionUserImpersonation(bool wantMessages,
                                      ImpersonationFailure policy = ImpersonationFailure::kRefuse);
    ~SessionUserImpersonation();
    SessionUserImpersonation(const SessionUserImpersonation&) = delete;
    SessionUserImpersonation& operator=(const SessionUserImpersonation&) = delete;

    // The caller may go on: no impersonation was needed, it succeeded, or
    // it failed under kRunAsHost.
    bool ok() const { return ok_; }
    // Impersonation was needed and did not take place.
    bool failed() const { return failed_; }
    bool impersonating() const { return impersonation_.has_value(); }
    uint32_t code() const { return code_; }
    const std::string& message() const { return message_; }
    // The account acted for while impersonating (what the other platform
    // keeps the token for).
    const platform::UserAccount* user() const { return user_ ? &*user_ : nullptr; }

  private:
    bool ok_ = false;
    bool failed_ = false;
    uint32_t code_ = 0;
    std::string message_;
    std::optional<platform::UserAccount> user_;
    std::optional<platform::ScopedImpersonation> impersonation_;
};

// A known folder of the session user (LocalAppData, Desktop, Downloads), or
// why it cannot be resolved.
platform::Result<std::string> user_known_folder(platform::KnownFolder folder);

enum class ProcessIdentity { kLocalSystem, kUser, kUnknown };
// Replaces the decided identity, so that a test running as root can see
// what a user's host or an undecidable identity does; nothing restores the
// process's own answer.
void SetProcessIdentityForTesting(std::optional<ProcessIdentity> identity);

}  // namespace marlune

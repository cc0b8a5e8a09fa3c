#include "core/sessionuser/session_user.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/errors/win32_error.h"
#include "platform/sessions/display_owner.h"
#include "platform/sessions/session_provider.h"

namespace marlune {

namespace {

ProcessIdentity DecideIdentity() {
    return geteuid() == 0 ? ProcessIdentity::kLocalSystem : ProcessIdentity::kUser;
}

// -1: no test override; otherwise the ProcessIdentity value.
std::atomic<int> g_identityOverride{-1};

ProcessIdentity CurrentIdentity() {
    static const ProcessIdentity decided = DecideIdentity();
    const int o = g_identityOverride.load(std::memory_order_acquire);
    return o < 0 ? decided : static_cast<ProcessIdentity>(o);
}

std::optional<platform::UserAccount> DisplayOwner() {
    auto uid = platform::LocalDisplayOwnerUid();
    // A display served by root belongs to no user of its own.
    if (!uid || *uid == 0) {
        return std::nullopt;
    }
    return platform::LookupUser(*uid);
}

}  // namespace

void SetProcessIdentityForTesting(std::optional<ProcessIdentity> identity) {
    g_identityOverride.store(identity ? static_cast<int>(*identity) : -1,
                             std::memory_order_release);
}

platform::Result<bool> process_is_local_system() {
    const ProcessIdentity id = CurrentIdentity();
    if (id == ProcessIdentity::kUnknown) {
        return platform::Error{kIdentityUnknownMessage};
    }
    return id == ProcessIdentity::kLocalSystem;
}

std::optional<platform::UserAccount> session_user_token(uint32_t* error) {
    platform::SessionProvider& sessions = platform::CurrentSessionProvider();
    uint32_t id = sessions.OwnSessionId();
    if (id == platform::kNoSession) {
        id = sessions.ActiveConsoleSessionId();
    }
    std::optional<platform::UserAccount> user;
    if (id != platform::kNoSession) {
        user = platform::SessionUser(id);
    }
    if (!user) {
        user = DisplayOwner();
    }
    if (!user && error != nullptr) {
        *error = platform::kErrorNoToken;
    }
    return user;
}

SessionUserImpersonation::SessionUserImpersonation(bool wantMessages, ImpersonationFailure policy) {
    const platform::Result<bool> identity = process_is_local_system();
    const bool system = identity.value_or(false);
    if (!identity) {
        message_ = identity.error();
        code_ = kIdentityUnknownCode;
        failed_ = true;
        ok_ = policy == ImpersonationFailure::kRunAsHost;
        return;
    }
    if (!system) {
        ok_ = true;
        return;
    }
    uint32_t error = 0;
    user_ = session_user_token(&error);
    if (!user_) {
        code_ = error;
        if (wantMessages) {
            message_ = kSessionUnavailableMessage;
        }
    } else {
        impersonation_.emplace(*user_);
        if (impersonation_->ok()) {
            ok_ = true;
            return;
        }
        impersonation_.reset();
        code_ = platform::Win32ErrorFromErrno(errno);
        if (code_ == 0) {
            code_ = platform::kErrorAccessDenied;
        }
        if (wantMessages) {
            message_ = kImpersonationFailedMessage;
        }
    }
    failed_ = true;
    ok_ = policy == ImpersonationFailure::kRunAsHost;
}

SessionUserImpersonation::~SessionUserImpersonation() = default;

platform::Result<std::string> user_known_folder(platform::KnownFolder folder) {
    const platform::Result<bool> identity = process_is_local_system();
    if (!identity) {
        return platform::Error{identity.error()};
    }
    const bool system = identity.value();
    auto user = session_user_token();
    if (system && !user) {
        return platform::Error{"Could not resolve session user folder"};
    }
    std::string found = platform::KnownFolderPath(folder, user ? &*user : nullptr);
    if (found.empty() && !system && user) {
        found = platform::KnownFolderPath(folder);  // the host's own profile
    }
    if (found.empty()) {
        return platform::Error{"Could not resolve destination folder"};
    }
    return found;
}

}  // namespace marlune

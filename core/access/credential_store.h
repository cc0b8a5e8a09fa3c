#pragma once
// What the host knows about browsers that are not on the loopback API
// token: the optional access password (a PBKDF2 record in settings.json),
// the login sessions a successful login creates (only the SHA-256 of each
// token is kept, in sessions.json), the PIN-required flag and the window of
// recent failed logins. One process-wide store behind one mutex; key
// derivation runs outside it.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/result.h"

namespace marlune {

enum class SessionAccess : int {
    None = 0,
    NeedsPin = 1,
    NeedsPassword = 2,
    Full = 3,
};

constexpr uint32_t kAccessPasswordIterations = 100000;
constexpr int64_t kLoginSessionSeconds = 43200;
constexpr size_t kMaxLoginSessions = 256;

// Resets the store (sessions, password record, PIN flag, failure window),
// sets where it lives and loads it.
void InitCredentials(bool persistent);
void SetPinRequired(bool flag);
bool HasAccessPassword();
// An empty password removes it and keeps the sessions; a new password
// (6..128 bytes) ends every session. When the sessions file cannot be
// written the password stays as it was ("Salvataggio delle sessioni non
// riuscito."); when the settings file cannot, the sessions stay ended.
platform::Result<void> SetAccessPassword(std::string_view password);
bool VerifyAccessPassword(std::string_view candidate);
// A new session token (64 hex digits), or empty on failure.
std::string CreateLoginSession(bool passwordProved, bool pinProved);
SessionAccess GetSessionAccess(std::string_view token);
// Replaces the session with one that also holds the given proofs and a
// fresh lifetime; empty when the token names no valid session.
std::string UpgradeLoginSession(std::string_view token, bool addPin, bool addPassword);
// Ends every session; false, with every session kept, when the sessions
// file cannot be written.
bool ClearLoginSessions();
// Why access is closed: the settings or sessions file exists but could not
// be used when the store loaded, so neither the password record nor the
// sessions can be trusted. While it is set no session grants access, none
// is made and no password is accepted or changed. Empty otherwise.
std::string CredentialsProblem();

// At most 10 failed secrets in any 600 seconds, for the whole host.
class LoginLimiter {
  public:
    static constexpr size_t kMaxFailures = 10;
    static constexpr int64_t kWindowMs = 600000;

    // False while the window is full; retryAfter gets the whole seconds
    // until the oldest failure ages out, plus one.
    static bool Allow(int64_t* retryAfter = nullptr);
    static void RecordFailure();
    // Allow and RecordFailure in one step, before the secret is checked, so
    // that parallel attempts cannot all be allowed before any is counted.
    // Release takes the attempt back when the secret was right.
    static bool Reserve(int64_t* retryAfter, int64_t* reservedAt);
    static void Release(int64_t reservedAt);
};

}  // namespace marlune

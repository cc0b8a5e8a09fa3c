#include "core/access/credential_store.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "core/access/credential_primitives.h"
#include "core/identity/identity.h"
#include "core/json/json_value.h"
#include "core/settings/settings_store.h"
#include "platform/clock/host_clock.h"
#include "platform/crypto/crypto.h"
#include "platform/log/debug_output.h"

namespace marlune {

namespace {

struct AccessPasswordRecord {
    std::string salt;
    std::string hash;
    uint32_t iterations = 0;

    bool empty() const { return hash.empty(); }
};

struct LoginSession {
    std::string hash;
    int64_t expires = 0;
    bool password = false;
    bool pin = false;
};

struct CredentialStore {
    std::mutex mutex;
    bool loaded = false;
    bool persistent = false;
    bool pinRequired = false;
    AccessPasswordRecord password;
    std::vector<LoginSession> sessions;
    std::deque<int64_t> failures;  // monotonic ms of recent failed logins
    std::string problem;           // access is closed while set
};

CredentialStore& Store() {
    static CredentialStore store;
    return store;
}

AccessPasswordRecord LoadAccessPasswordRecord() {
    JsonValue settings = LoadSettings();
    JsonRef member = JsonGet(settings, "accessPassword");
    AccessPasswordRecord record;
    record.salt = JsonGetString(member, "salt", "");
    record.hash = JsonGetString(member, "hash", "");
    int64_t iterations = JsonGetInt(member, "iterations", 0);
    record.iterations =
        iterations > 0 && iterations <= UINT32_MAX ? static_cast<uint32_t>(iterations) : 0;
    if (record.salt.empty() || record.hash.size() != 64 || record.iterations == 0) {
        return {};
    }
    return record;
}

void PurgeExpiredSessions(CredentialStore& s) {
    const int64_t now = UnixNow();
    s.sessions.erase(std::remove_if(s.sessions.begin(), s.sessions.end(),
                                    [now](const LoginSession& l) { return l.expires <= now; }),
                     s.sessions.end());
}

void EnsureCredentialsLoaded(CredentialStore& s) {
    if (s.loaded) {
        return;
    }
    s.loaded = true;
    if (!s.persistent) {
        return;
    }
    // A damaged file would read as "no password, no sessions": an open
    // door. Access stays closed instead until the file is repaired.
    s.problem = SettingsFileProblem();
    if (s.problem.empty()) {
        s.problem = SessionsFileProblem();
    }
    if (!s.problem.empty()) {
        platform::WriteDebugOutput("Access closed: " + s.problem);
        return;
    }
    s.password = LoadAccessPasswordRecord();
    JsonValue file = LoadSessionsFile();
    JsonRef list = JsonGet(file, "sessions");
    const size_t count = JsonIsArray(list) ? JsonElementCount(list) : 0;
    for (size_t i = 0; i < count && s.sessions.size() < kMaxLoginSessions; ++i) {
        JsonRef item = JsonItemAt(list, i);
        LoginSession l;
        l.hash = JsonGetString(item, "hash", "");
        l.expires = JsonGetInt(item, "expires", 0);
        l.password = JsonGetBool(item, "password", false);
        l.pin = JsonGetBool(item, "pin", false);
        if (l.hash.size() == 64) {
            s.sessions.push_back(std::move(l));
        }
    }
    PurgeExpiredSessions(s);
}

// Writes the list as the sessions file; true in memory-only mode. Callers
// that end sessions must not go on when this fails: the old sessions
// would come back with the next start.
bool SaveLoginSessions(const CredentialStore& s, const std::vector<LoginSession>& list) {
    if (!s.persistent) {
        return true;
    }
    return SaveSessionsFile([&list](JsonValue& file) {
        JsonRef array = JsonSetArray(file, "sessions");
        for (const LoginSession& l : list) {
            JsonRef item = JsonPushObject(array);
            JsonSetString(item, "hash", l.hash);
            JsonSetInt64(item, "expires", l.expires);
            JsonSetBool(item, "password", l.password);
            JsonSetBool(item, "pin", l.pin);
        }
    });
}

// Ends every session, in the file first; nothing changes when that fails.
bool EndAllSessions(CredentialStore& s) {
    if (!SaveLoginSessions(s, {})) {
        return false;
    }
    s.sessions.clear();
    return true;
}

// 32 random bytes as hex. The raw bytes are wiped through the crypto
// layer, whose clearing the compiler cannot drop as a dead store.
std::string NewSessionToken() {
    uint8_t bytes[32];
    std::string token;
    if (RandomBytes(bytes, sizeof bytes)) {
        token = HexLower(bytes, sizeof bytes);
    }
    platform::WipeBytes(bytes, sizeof bytes);
    return token;
}

LoginSession* FindLoginSession(CredentialStore& s, std::string_view token) {
    if (token.size() != 64) {
        return nullptr;
    }
    const std::string hash = Sha256Hex(token);
    if (hash.empty()) {
        return nullptr;
    }
    for (LoginSession& l : s.sessions) {
        if (ConstantTimeEquals(l.hash, hash)) {
            return &l;
        }
    }
    return nullptr;
}

SessionAccess SessionAccessOf(const CredentialStore& s, const LoginSession& l) {
    if (!s.password.empty()) {
        return l.password ? SessionAccess::Full : SessionAccess::NeedsPassword;
    }
    if (!s.pinRequired) {
        return SessionAccess::Full;
    }
    return l.pin ? SessionAccess::Full : SessionAccess::NeedsPin;
}

// replacedHash names a session that the new one takes the place of. The
// token is made before anything is removed, so that a failure leaves every
// session as it was.
std::string NewLoginSession(CredentialStore& s, bool passwordFlag, bool pinFlag,
                            const std::string& replacedHash = {}) {
    std::string token = NewSessionToken();
    if (token.empty()) {
        return {};
    }
    LoginSession l;
    l.hash = Sha256Hex(token);
    if (l.hash.empty()) {
        return {};
    }
    if (!replacedHash.empty()) {
        s.sessions.erase(std::remove_if(s.sessions.begin(), s.sessions.end(),
                                        [&replacedHash](const LoginSession& x) {
                                            return x.hash == replacedHash;
                                        }),
                         s.sessions.end());
    }
    PurgeExpiredSessions(s);
    if (s.sessions.size() >= kMaxLoginSessions) {
        auto oldest = std::min_element(
            s.sessions.begin(), s.sessions.end(),
            [](const LoginSession& a, const LoginSession& b) { return a.expires < b.expires; });
        s.sessions.erase(oldest);
    }
    l.expires = UnixNow() + kLoginSessionSeconds;
    l.password = passwordFlag;
    l.pin = pinFlag;
    s.sessions.push_back(std::move(l));
    // A new session that is not written only does not survive a restart;
    // memory stays authoritative meanwhile.
    SaveLoginSessions(s, s.sessions);
    return token;
}

}  // namespace

void InitCredentials(bool persistent) {
    CredentialStore& s = Store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sessions.clear();
    s.password = {};
    s.pinRequired = false;
    s.failures.clear();
    s.persistent = persistent;
    s.problem.clear();
    s.loaded = false;
    EnsureCredentialsLoaded(s);
}

void SetPinRequired(bool flag) {
    CredentialStore& s = Store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pinRequired = flag;
}

bool HasAccessPassword() {
    CredentialStore& s = Store();
    std::lock_guard<std::mutex> lock(s.mutex);
    EnsureCredentialsLoaded(s);
    return !s.password.empty();
}

platform::Result<void> SetAccessPassword(std::string_view password) {
    AccessPasswordRecord record;
    if (!password.empty()) {
        if (password.size() < 6 || password.size() > 128) {
            return platform::Error{"La password deve avere da 6 a 128 caratteri."};
        }
        uint8_t salt[16];
        if (!RandomBytes(salt, sizeof salt)) {
            return platform::Error{"Generazione casuale non riuscita."};
        }
        record.salt = HexLower(salt, sizeof salt);
        record.iterations = kAccessPasswordIterations;
        record.hash = Pbkdf2Sha256(
            password, std::string_view(reinterpret_cast<const char*>(salt), sizeof salt),
            record.iterations);
        if (record.hash.empty()) {
            return platform::Error{"Calcolo della password non riuscito."};
        }
    }

    CredentialStore& s = Store();
    std::lock_guard<std::mutex> lock(s.mutex);
    EnsureCredentialsLoaded(s);
    if (!s.problem.empty()) {
        return platform::Error{s.problem};
    }
    // A new password ends every session. The sessions file goes first: a
    // password changed on disk beside sessions that were not ended there
    // would hand those sessions full access after the next start.
    const bool changed = !record.empty();
    if (changed && !EndAllSessions(s)) {
        return platform::Error{"Salvataggio delle sessioni non riuscito."};
    }
    if (s.persistent) {
        platform::Result<void> saved = SaveSettings([&record](JsonValue& settings) {
            if (record.empty()) {
                JsonRemove(settings, "accessPassword");
                return;
            }
            JsonRef member = JsonSetObject(settings, "accessPassword");
            JsonSetString(member, "salt", record.salt);
            JsonSetString(member, "hash", record.hash);
            JsonSetInt64(member, "iterations", record.iterations);
        });
        if (!saved) {
            return saved;  // the sessions stay ended, on disk as in memory
        }
    }
    s.password = std::move(record);
    return {};
}

bool VerifyAccessPassword(std::string_view candidate) {
    AccessPasswordRecord record;
    {
        CredentialStore& s = Store();
        std::lock_guard<std::mutex> lock(s.mutex);
        EnsureCredentialsLoaded(s);
        if (!s.problem.empty()) {
            return false;
        }
        record = s.password;
    }
    if (record.empty() || candidate.empty() || candidate.size() > 128) {
        return false;
    }
    std::optional<std::string> salt = HexDecode(record.salt);
    if (!salt) {
        return false;
    }
    const std::string hash = Pbkdf2Sha256(candidate, *salt, record.iterations);
    return !hash.empty() && ConstantTimeEquals(hash, record.hash);
}

std::string CreateLoginSession(bool passwordProved, bool pinProved) {
    CredentialStore& s = Store();
    std::lock_guard<std::mutex> lock(s.mutex);
    EnsureCredentialsLoaded(s);
    if (!s.problem.empty()) {
        return {};
    }
    return NewLoginSession(s, passwordProved || s.password.empty(), pinProved);
}

SessionAccess GetSessionAccess(std::string_view token) {
    CredentialStore& s = Store();
    std::lock_guard<std::mutex> lock(s.mutex);
    EnsureCredentialsLoaded(s);
    const LoginSession* l = FindLoginSession(s, token);
    if (!l || UnixNow() >= l->expires || !s.problem.empty()) {
        return SessionAccess::None;
    }
    return SessionAccessOf(s, *l);
}

std::string UpgradeLoginSession(std::string_view token, bool addPin, bool addPassword) {
    CredentialStore& s = Store();
    std::lock_guard<std::mutex> lock(s.mutex);
    EnsureCredentialsLoaded(s);
    const LoginSession* l = FindLoginSession(s, token);
    if (!l || UnixNow() >= l->expires || !s.problem.empty()) {
        return {};
    }
    const bool pin = l->pin || addPin;
    const bool password = l->password || addPassword;
    const std::string oldHash = l->hash;
    return NewLoginSession(s, password, pin, oldHash);
}

bool ClearLoginSessions() {
    CredentialStore& s = Store();
    std::lock_guard<std::mutex> lock(s.mutex);
    EnsureCredentialsLoaded(s);
    return EndAllSessions(s);
}

namespace {

// Drops failures of 600 s ago and older; false, with the wait, while the
// window is still full.
bool LimiterHasRoom(CredentialStore& s, int64_t now, int64_t* retryAfter) {
    while (!s.failures.empty() && now - s.failures.front() >= LoginLimiter::kWindowMs) {
        s.failures.pop_front();
    }
    if (s.failures.size() < LoginLimiter::kMaxFailures) {
        return true;
    }
    if (retryAfter) {
        *retryAfter = (s.failures.front() + LoginLimiter::kWindowMs - now) / 1000 + 1;
    }
    return false;
}

}  // namespace

std::string CredentialsProblem() {
    CredentialStore& s = Store();
    std::lock_guard<std::mutex> lock(s.mutex);
    EnsureCredentialsLoaded(s);
    return s.problem;
}

bool LoginLimiter::Allow(int64_t* retryAfter) {
    CredentialStore& s = Store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return LimiterHasRoom(s, platform::host_clock::TickMs(), retryAfter);
}

bool LoginLimiter::Reserve(int64_t* retryAfter, int64_t* reservedAt) {
    CredentialStore& s = Store();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int64_t now = platform::host_clock::TickMs();
    if (!LimiterHasRoom(s, now, retryAfter)) {
        return false;
    }
    s.failures.push_back(now);
    *reservedAt = now;
    return true;
}

void LoginLimiter::Release(int64_t reservedAt) {
    CredentialStore& s = Store();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = std::find(s.failures.rbegin(), s.failures.rend(), reservedAt);
    if (found != s.failures.rend()) {
        s.failures.erase(std::next(found).base());
    }
}

void LoginLimiter::RecordFailure() {
    CredentialStore& s = Store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failures.push_back(platform::host_clock::TickMs());
    while (s.failures.size() > kMaxFailures) {
        s.failures.pop_front();
    }
}

}  // namespace marlune

#pragma once
// Login sessions of the machine, the counterpart of terminal-server
// sessions: logind through sd-login where it runs, utmp otherwise, and a
// provider of the test's own where a test needs particular sessions.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/identity/accounts.h"

namespace marlune::platform {

inline constexpr uint32_t kNoSession = 0xFFFFFFFFu;

enum class SessionState {
    Active = 0,        // in front of its user (the foreground session of a seat, or a remote one)
    Connected = 1,     // connected, nobody logged on
    Disconnected = 4,  // logged on but not in the foreground
};

struct SessionRecord {
    uint32_t id = kNoSession;
    SessionState state = SessionState::Active;
    std::string userName;  // empty when nobody is logged on
    std::string domain;    // empty on this platform unless a provider sets one
    uid_t uid = 0;
    std::string clientName;     // the remote host, as the login recorded it
    std::string clientAddress;  // dotted IPv4 of the remote client, or empty
    bool remote = false;
    std::string display;  // the session's X display (":0"), empty when it has none
};

class SessionProvider {
  public:
    virtual ~SessionProvider() = default;
    // The session of the calling process, or kNoSession.
    virtual uint32_t OwnSessionId() = 0;
    // The session of another process, or kNoSession; a provider that cannot
    // tell says kNoSession, so that nothing is taken to run in a session.
    virtual uint32_t ProcessSessionId(pid_t pid) {
        (void)pid;
        return kNoSession;
    }
    // The foreground session of the local console (seat0), or kNoSession.
    virtual uint32_t ActiveConsoleSessionId() = 0;
    virtual std::optional<SessionRecord> Query(uint32_t id) = 0;
    // False when the sessions cannot be listed; out keeps what was found.
    virtual bool Enumerate(std::vector<SessionRecord>& out) = 0;
};

// logind when the system runs it, utmp otherwise; or the provider a test
// installed with SetSessionProvider.
SessionProvider& CurrentSessionProvider();
// Installs a provider for the whole process; null restores the system's.
void SetSessionProvider(std::shared_ptr<SessionProvider> provider);

std::unique_ptr<SessionProvider> MakeLogindSessionProvider();  // null without logind
std::unique_ptr<SessionProvider> MakeUtmpSessionProvider(const std::string& file = "");

// The account logged on in a session (what a user token stands for).
std::optional<UserAccount> SessionUser(uint32_t id);

// Dotted IPv4 text for a host name that is an IPv4 address literal.
std::string Ipv4Literal(const std::string& host);

}  // namespace marlune::platform

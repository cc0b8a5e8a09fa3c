// Sessions from logind. logind names sessions by text ("3", "c1"); numeric
// names are used as they are, and the others, which logind gives to
// sessions it made itself, are left out (they never host a desktop user).

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "platform/sessions/session_provider.h"

#ifdef MARLUNE_HAVE_SD_LOGIN
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#endif

namespace marlune::platform {

#ifdef MARLUNE_HAVE_SD_LOGIN

namespace {

uint32_t NumericId(const char* name) {
    if (!name) {
        return kNoSession;
    }
    std::string_view s(name);
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v == kNoSession) {
        return kNoSession;
    }
    return v;
}

std::string Take(char* s) {
    std::string out = s ? s : "";
    free(s);
    return out;
}

class LogindSessionProvider : public SessionProvider {
  public:
    // A process that logind placed in no session (a host child that the
    // service started for a session) is told its session in XDG_SESSION_ID,
    // as pam_systemd tells the processes of a login.
    uint32_t OwnSessionId() override {
        const uint32_t own = ProcessSessionId(0);
        if (own != kNoSession) {
            return own;
        }
        const char* named = std::getenv("XDG_SESSION_ID");
        return named != nullptr && Query(NumericId(named)) ? NumericId(named) : kNoSession;
    }

    uint32_t ProcessSessionId(pid_t pid) override {
        char* name = nullptr;
        if (sd_pid_get_session(pid, &name) < 0) {
            return kNoSession;
        }
        uint32_t id = NumericId(name);
        free(name);
        return id;
    }

    uint32_t ActiveConsoleSessionId() override {
        char* name = nullptr;
        if (sd_seat_get_active("seat0", &name, nullptr) < 0) {
            return kNoSession;
        }
        uint32_t id = NumericId(name);
        free(name);
        return id;
    }

    std::optional<SessionRecord> Query(uint32_t id) override {
        if (id == kNoSession) {
            return std::nullopt;
        }
        const std::string name = std::to_string(id);
        SessionRecord r;
        r.id = id;
        char* state = nullptr;
        if (sd_session_get_state(name.c_str(), &state) < 0) {
            return std::nullopt;
        }
        std::string st = Take(state);
        if (st == "closing") {
            return std::nullopt;
        }
        r.state = st == "active" ? SessionState::Active : SessionState::Disconnected;
        uid_t uid = 0;
        if (sd_session_get_uid(name.c_str(), &uid) >= 0) {
            r.uid = uid;
            auto user = LookupUser(uid);
            r.userName = user ? user->name : std::to_string(uid);
        }
        r.remote = sd_session_is_remote(name.c_str()) > 0;
        char* host = nullptr;
        if (sd_session_get_remote_host(name.c_str(), &host) >= 0) {
            r.clientName = Take(host);
            r.clientAddress = Ipv4Literal(r.clientName);
        }
        char* display = nullptr;
        if (sd_session_get_display(name.c_str(), &display) >= 0) {
            r.display = Take(display);
        }
        return r;
    }

    bool Enumerate(std::vector<SessionRecord>& out) override {
        char** names = nullptr;
        int n = sd_get_sessions(&names);
        if (n < 0) {
            return false;
        }
        for (int i = 0; i < n; ++i) {
            uint32_t id = NumericId(names[i]);
            if (id != kNoSession) {
                if (auto r = Query(id)) {
                    out.push_back(std::move(*r));
                }
            }
            free(names[i]);
        }
        free(names);
        return true;
    }
};

}  // namespace

std::unique_ptr<SessionProvider> MakeLogindSessionProvider() {
    if (sd_booted() <= 0 || access("/run/systemd/seats", F_OK) != 0) {
        return nullptr;
    }
    return std::make_unique<LogindSessionProvider>();
}

#else

std::unique_ptr<SessionProvider> MakeLogindSessionProvider() {
    return nullptr;
}

#endif

}  // namespace marlune::platform

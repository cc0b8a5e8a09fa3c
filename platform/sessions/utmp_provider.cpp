// Sessions from the utmp login records, for systems without logind. Each
// logged-in terminal line is a session; its id is the login process's id,
// which is also the session id (setsid) of everything started in it. A
// display manager records a login on a local X display with the display
// (":1") as its line and often as its host too: that login is local, and it
// is the console for a process that shows that display. Otherwise the
// console is a login on a virtual terminal.

#include <arpa/inet.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/sessions/display_owner.h"
#include "platform/sessions/session_provider.h"

namespace marlune::platform {

namespace {

// getutxent and friends keep process-wide state.
std::mutex g_utmpMutex;

std::string Field(const char* p, size_t n) {
    return std::string(p, strnlen(p, n));
}

// ":N" for a local X display name; empty for anything else.
std::string LocalDisplay(const std::string& name) {
    const int number = LocalDisplayNumber(name);
    return number < 0 ? std::string() : ":" + std::to_string(number);
}

// The display this process shows; ":0" when it names none.
std::string OwnDisplay() {
    const char* d = std::getenv("DISPLAY");
    const std::string own = d != nullptr ? LocalDisplay(d) : std::string();
    return own.empty() ? ":0" : own;
}

bool IsTerminalLogin(const std::string& line, const std::string& host) {
    return line.compare(0, 3, "tty") == 0 && host.empty();
}

class UtmpSessionProvider : public SessionProvider {
  public:
    explicit UtmpSessionProvider(std::string file) : file_(std::move(file)) {}

    uint32_t OwnSessionId() override { return ProcessSessionId(0); }

    uint32_t ProcessSessionId(pid_t pid) override {
        const pid_t sid = getsid(pid);
        if (sid < 0) {
            return kNoSession;
        }
        std::vector<SessionRecord> all;
        Enumerate(all);
        for (const auto& r : all) {
            if (static_cast<pid_t>(r.id) == sid) {
                return r.id;
            }
        }
        return kNoSession;
    }

    // A login on another X display is another seat's, never this console.
    uint32_t ActiveConsoleSessionId() override {
        const std::string own = OwnDisplay();
        uint32_t terminal = kNoSession;
        for (const Raw& r : Read()) {
            if (r.rec.display == own) {
                return r.rec.id;
            }
            if (r.terminal && terminal == kNoSession) {
                terminal = r.rec.id;
            }
        }
        return terminal;
    }

    std::optional<SessionRecord> Query(uint32_t id) override {
        std::vector<SessionRecord> all;
        Enumerate(all);
        for (auto& r : all) {
            if (r.id == id) {
                return r;
            }
        }
        return std::nullopt;
    }

    bool Enumerate(std::vector<SessionRecord>& out) override {
        for (Raw& r : Read()) {
            out.push_back(std::move(r.rec));
        }
        return true;
    }

  private:
    struct Raw {
        SessionRecord rec;
        bool terminal = false;  // a login on a virtual terminal
    };

    std::vector<Raw> Read() {
        std::vector<Raw> out;
        std::lock_guard<std::mutex> lock(g_utmpMutex);
        if (!file_.empty() && utmpxname(file_.c_str()) != 0) {
            return out;
        }
        setutxent();
        while (const utmpx* u = getutxent()) {
            if (u->ut_type != USER_PROCESS || u->ut_pid <= 0) {
                continue;
            }
            Raw r;
            r.rec.id = static_cast<uint32_t>(u->ut_pid);
            r.rec.userName = Field(u->ut_user, sizeof u->ut_user);
            const std::string host = Field(u->ut_host, sizeof u->ut_host);
            const std::string line = Field(u->ut_line, sizeof u->ut_line);
            r.terminal = IsTerminalLogin(line, host);
            r.rec.display = LocalDisplay(line);
            if (r.rec.display.empty()) {
                r.rec.display = LocalDisplay(host);
            }
            r.rec.remote = !host.empty() && r.rec.display.empty();
            if (r.rec.remote) {
                r.rec.clientName = host;
                if (u->ut_addr_v6[0] != 0 && u->ut_addr_v6[1] == 0 && u->ut_addr_v6[2] == 0 &&
                    u->ut_addr_v6[3] == 0) {
                    char buf[INET_ADDRSTRLEN];
                    in_addr a{};
                    a.s_addr = static_cast<in_addr_t>(u->ut_addr_v6[0]);
                    if (inet_ntop(AF_INET, &a, buf, sizeof buf)) {
                        r.rec.clientAddress = buf;
                    }
                } else {
                    r.rec.clientAddress = Ipv4Literal(host);
                }
            }
            if (auto acct = LookupUserByName(r.rec.userName)) {
                r.rec.uid = acct->uid;
            }
            out.push_back(std::move(r));
        }
        endutxent();
        if (!file_.empty()) {
            utmpxname(_PATH_UTMPX);
        }
        return out;
    }

    std::string file_;
};

}  // namespace

std::unique_ptr<SessionProvider> MakeUtmpSessionProvider(const std::string& file) {
    return std::make_unique<UtmpSessionProvider>(file);
}

}  // namespace marlune::platform

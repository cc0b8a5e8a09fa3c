// Sessions from the utmp login records, for systems without logind. Each
// logged-in terminal line is a session; its id is the login process's id,
// which is also the session id (setsid) of everything started in it. The
// console is the login on a virtual terminal or on the local display ":0".

#include <arpa/inet.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstring>
#include <mutex>

#include "platform/sessions/session_provider.h"

namespace marlune::platform {

namespace {

// getutxent and friends keep process-wide state.
std::mutex g_utmpMutex;

std::string Field(const char* p, size_t n) {
    return std::string(p, strnlen(p, n));
}

bool IsConsoleLine(const std::string& line, const std::string& host) {
    return (line.compare(0, 3, "tty") == 0 && host.empty()) || host == ":0" || line == ":0";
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

    uint32_t ActiveConsoleSessionId() override {
        std::vector<Raw> raws = Read();
        for (const Raw& r : raws) {
            if (r.console) {
                return r.rec.id;
            }
        }
        return kNoSession;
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
        bool console = false;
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
            r.console = IsConsoleLine(line, host);
            r.rec.remote = !host.empty() && !r.console;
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

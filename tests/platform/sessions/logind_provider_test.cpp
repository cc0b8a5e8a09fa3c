// The logind provider against logind's own client, loginctl. Where logind
// does not run (no systemd as init, as in CI) only the first half applies:
// no provider is made, so the utmp one takes over.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sessions/session_provider.h"

namespace marlune {

namespace {

using platform::kNoSession;
using platform::SessionRecord;
using platform::SessionState;

struct Output {
    bool ok = false;
    std::string text;
};

Output Shell(const std::string& command) {
    Output out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.text.append(buf, n);
    int status = pclose(p);
    out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

// A session's properties as loginctl shows them ("Key=value" lines).
std::map<std::string, std::string> ShowSession(const std::string& id) {
    std::map<std::string, std::string> props;
    std::istringstream in(
        Shell("loginctl show-session --no-pager " + id + " -p State -p Remote -p RemoteHost").text);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            props[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return props;
}

bool IsNumber(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

TEST(LogindProvider, AgreesWithLoginctl) {
    if (Shell("command -v loginctl").text.empty())
        GTEST_SKIP() << "loginctl is not installed";
    const Output list = Shell("loginctl list-sessions --no-legend --no-pager");
    auto provider = platform::MakeLogindSessionProvider();
    if (!list.ok) {
        // Leftover folders under /run/systemd do not make a logind.
        EXPECT_EQ(provider, nullptr) << "a provider without logind would hide the utmp sessions";
        GTEST_SKIP() << "logind is not running";
    }
    ASSERT_NE(provider, nullptr) << "logind runs, but no provider was made";

    // Numeric sessions that are not closing, as "uid user": the provider
    // leaves the others out.
    std::map<uint32_t, std::string> expected;
    std::istringstream in(list.text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, uid, user;
        fields >> id >> uid >> user;
        if (IsNumber(id) && ShowSession(id)["State"] != "closing")
            expected[static_cast<uint32_t>(std::stoul(id))] = uid + " " + user;
    }
    std::vector<SessionRecord> all;
    ASSERT_TRUE(provider->Enumerate(all));
    std::map<uint32_t, std::string> listed;
    for (const SessionRecord& r : all)
        listed[r.id] = std::to_string(r.uid) + " " + r.userName;
    EXPECT_EQ(listed, expected);

    for (const SessionRecord& r : all) {
        SCOPED_TRACE(r.id);
        auto props = ShowSession(std::to_string(r.id));
        EXPECT_EQ(r.state == SessionState::Active, props["State"] == "active");
        EXPECT_EQ(r.remote, props["Remote"] == "yes");
        EXPECT_EQ(r.clientName, props["RemoteHost"]);
        auto queried = provider->Query(r.id);
        ASSERT_TRUE(queried);
        EXPECT_EQ(queried->userName, r.userName);
    }

    const Output seat = Shell("loginctl show-seat --no-pager seat0 -p ActiveSession --value");
    std::string active = seat.text.substr(0, seat.text.find('\n'));
    EXPECT_EQ(provider->ActiveConsoleSessionId(),
              seat.ok && IsNumber(active) ? static_cast<uint32_t>(std::stoul(active)) : kNoSession);
}

}  // namespace

}  // namespace marlune

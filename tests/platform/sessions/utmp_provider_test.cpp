#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/sessions/session_provider.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

namespace {

utmpx Login(short type, pid_t pid, const char* user, const char* line, const char* host,
            const char* v4 = nullptr) {
    utmpx u{};
    u.ut_type = type;
    u.ut_pid = pid;
    std::strncpy(u.ut_user, user, sizeof u.ut_user);
    std::strncpy(u.ut_line, line, sizeof u.ut_line);
    std::strncpy(u.ut_id, line + std::strlen(line) - std::min<size_t>(4, std::strlen(line)),
                 sizeof u.ut_id);
    std::strncpy(u.ut_host, host, sizeof u.ut_host);
    if (v4)
        inet_pton(AF_INET, v4, &u.ut_addr_v6[0]);
    return u;
}

// Writes the records into a new utmp file; false when one is refused.
bool WriteLogins(const std::string& file, std::initializer_list<utmpx> records) {
    if (!testing_support::WriteFile(file, "") || utmpxname(file.c_str()) != 0)
        return false;
    setutxent();
    bool all = true;
    for (const utmpx& r : records)
        all = all && pututxline(&r) != nullptr;
    endutxent();
    utmpxname(_PATH_UTMPX);
    return all;
}

TEST(UtmpProvider, LoginsBecomeSessions) {
    testing_support::TempDir dir;
    const std::string file = dir / "utmp";
    ASSERT_TRUE(WriteLogins(
        file, {
                  Login(USER_PROCESS, 100, "anna", "tty1", ""),
                  Login(USER_PROCESS, 200, "bob", "pts/0", "laptop.example", "192.0.2.5"),
                  Login(USER_PROCESS, 300, "carl", "pts/1", "198.51.100.9"),
                  Login(DEAD_PROCESS, 400, "gone", "pts/2", "old"),
              }));

    auto provider = platform::MakeUtmpSessionProvider(file);
    std::vector<platform::SessionRecord> all;
    ASSERT_TRUE(provider->Enumerate(all));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(provider->ActiveConsoleSessionId(), 100u);
    auto anna = provider->Query(100);
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->userName, "anna");
    EXPECT_FALSE(anna->remote);
    auto bob = provider->Query(200);
    ASSERT_TRUE(bob);
    EXPECT_TRUE(bob->remote);
    EXPECT_EQ(bob->clientName, "laptop.example");
    EXPECT_EQ(bob->clientAddress, "192.0.2.5");
    auto carl = provider->Query(300);
    ASSERT_TRUE(carl);
    EXPECT_EQ(carl->clientAddress, "198.51.100.9");  // from the host field
    EXPECT_FALSE(provider->Query(400));
}

// Display managers record a local X login with the display as its line,
// and some as its host too; the console of a process is the login on the
// display it shows, else a virtual terminal's, never another display's.
TEST(UtmpProvider, TheConsoleIsTheLoginOnTheProcessDisplay) {
    testing_support::TempDir dir;
    const std::string file = dir / "utmp";
    ASSERT_TRUE(WriteLogins(file, {
                                      Login(USER_PROCESS, 100, "anna", "tty1", ""),
                                      Login(USER_PROCESS, 300, "dora", ":3", ":3"),
                                      Login(USER_PROCESS, 400, "emil", ":4", ""),
                                      Login(USER_PROCESS, 500, "fred", ":0", ":0"),
                                  }));
    auto provider = platform::MakeUtmpSessionProvider(file);

    struct Case {
        const char* display;  // null: unset
        uint32_t console;
    };
    const Case cases[] = {
        {":3", 300}, {":4.0", 400}, {"unix:3", 300}, {":9", 100}, {nullptr, 500},
    };
    const char* saved = std::getenv("DISPLAY");
    const std::string before = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "(unset)");
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_EQ(provider->ActiveConsoleSessionId(), c.console);
    }
    if (saved)
        setenv("DISPLAY", before.c_str(), 1);
    else
        unsetenv("DISPLAY");

    for (uint32_t id : {300u, 400u}) {
        auto login = provider->Query(id);
        ASSERT_TRUE(login);
        EXPECT_FALSE(login->remote) << id;
        EXPECT_EQ(login->display, id == 300 ? ":3" : ":4");
        EXPECT_EQ(login->clientName, "");
    }
}

// A process belongs to the login whose process leads its Unix session.
TEST(UtmpProvider, ProcessSessionIsTheLoginOfItsUnixSession) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        char b = 1;
        (void)!write(ready[1], &b, 1);
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);
    close(ready[1]);

    testing_support::TempDir dir;
    const std::string file = dir / "utmp";
    ASSERT_TRUE(WriteLogins(file, {Login(USER_PROCESS, child, "anna", "pts/4", "")}));

    auto provider = platform::MakeUtmpSessionProvider(file);
    EXPECT_EQ(provider->ProcessSessionId(child), static_cast<uint32_t>(child));
    EXPECT_EQ(provider->ProcessSessionId(getpid()), platform::kNoSession);  // no login of ours
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(provider->ProcessSessionId(child), platform::kNoSession);  // gone
}

TEST(SessionProvider, Ipv4LiteralsOnly) {
    EXPECT_EQ(platform::Ipv4Literal("192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(platform::Ipv4Literal("2001:db8::1"), "");
    EXPECT_EQ(platform::Ipv4Literal("host.example"), "");
    EXPECT_EQ(platform::Ipv4Literal(""), "");
}

}  // namespace

}  // namespace marlune

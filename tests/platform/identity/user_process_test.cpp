#include "platform/identity/user_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

namespace marlune::platform {
namespace {

ChildCommand Shell(const std::string& script, const UserAccount* user = nullptr) {
    ChildCommand c;
    c.program = FindSystemProgram("sh");
    c.args = {"-c", script};
    c.env = {"PATH=/usr/bin:/bin", "MARK=seen"};
    c.user = user;
    return c;
}

TEST(UserProcess, OutputExitCodeAndEnvironment) {
    ChildOutcome out = RunChild(Shell("echo $MARK; echo oops >&2; pwd; exit 3"), 10000, 4096);
    EXPECT_TRUE(out.started);
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(out.exitCode, 3);
    EXPECT_EQ(out.output, "seen\noops\n/\n");
    // Output past the limit is cut, and the child still ends normally.
    ChildOutcome cut = RunChild(Shell("head -c 100000 /dev/zero"), 10000, 10);
    EXPECT_EQ(cut.exitCode, 0);
    EXPECT_EQ(cut.output.size(), 10u);
}

TEST(UserProcess, AChildThatOutstaysTheWaitIsKilled) {
    const auto start = std::chrono::steady_clock::now();
    ChildOutcome out = RunChild(Shell("sleep 30"), 200, 4096);
    EXPECT_TRUE(out.started);
    EXPECT_FALSE(out.finished);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(UserProcess, MissingProgram) {
    ChildCommand c = Shell("true");
    c.program = "/nonexistent/program";
    ChildOutcome out = RunChild(c, 10000, 4096);
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(out.exitCode, kChildSetupFailed);
}

TEST(UserProcess, RunsAsTheAccountForGood) {
    auto user = LookupUserByName("marlune-test");
    if (geteuid() != 0 || !user) {
        GTEST_SKIP() << "needs root and the test account (scripts/setup)";
    }
    ChildOutcome out =
        RunChild(Shell("id -u; id -g; id -G | tr ' ' '\\n' | grep -qx 0 && echo root-group; "
                       "echo $HOME",
                       &*user),
                 10000, 4096);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.output, std::to_string(user->uid) + "\n" + std::to_string(user->gid) + "\n\n")
        << "HOME comes only from the environment given";
    EXPECT_EQ(AccountEnvironment(*user)[0], "HOME=" + user->home);
}

}  // namespace
}  // namespace marlune::platform

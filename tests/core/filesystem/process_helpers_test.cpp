#include "core/filesystem/process_helpers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

TEST(ProcessHelpers, OwnExecutable) {
    const std::string exe = OwnExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(std::filesystem::equivalent(exe, "/proc/self/exe"));
    EXPECT_EQ(IsProcessElevated(), geteuid() == 0);
}

TEST(ProcessHelpers, RunHiddenAndWaitReportsExitCodes) {
    struct Case {
        std::string application;
        std::vector<std::string> argv;
        bool ended;
        uint32_t code;
    } cases[] = {
        {"/bin/sh", {"sh", "-c", "exit 7"}, true, 7},
        {"", {"true"}, true, 0},  // looked up on PATH
        {"/bin/sh", {"sh", "-c", "kill -TERM $$"}, true, 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        uint32_t code = 12345;
        EXPECT_EQ(RunHiddenAndWait(c.application, c.argv, 10000, &code), c.ended) << c.argv.back();
        EXPECT_EQ(code, c.code) << c.argv.back();
    }
    uint32_t untouched = 12345;
    EXPECT_FALSE(RunHiddenAndWait("/nonexistent/program", {"x"}, 1000, &untouched));
    EXPECT_EQ(untouched, 12345u);
}

TEST(ProcessHelpers, ChildSeesNoDescriptorOfOursAndNoInput) {
    testing_support::TempDir t;
    const std::string out = t / "fds";
    // Descriptors 0-2 and the one ls opens for the listing itself.
    uint32_t code = 0;
    ASSERT_TRUE(RunHiddenAndWait(
        "/bin/sh",
        {"sh", "-c", "ls /proc/self/fd | wc -l > " + out + "; read x; echo $? >> " + out}, 10000,
        &code));
    std::ifstream in(out);
    int fds = 0;
    int readStatus = 0;
    in >> fds >> readStatus;
    EXPECT_LE(fds, 5);
    EXPECT_NE(readStatus, 0);  // standard input is at its end at once
}

TEST(ProcessHelpers, ChildThatOutlivesTheWaitIsLeftRunning) {
    testing_support::TempDir t;
    const std::string marker = t / "alive";
    uint32_t code = 0;
    EXPECT_FALSE(
        RunHiddenAndWait("/bin/sh", {"sh", "-c", "sleep 0.5; touch " + marker}, 50, &code));
    EXPECT_EQ(code, kExitStillActive);
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) {
        usleep(50 * 1000);
    }
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(ProcessHelpers, OutputIsReadInTheCLocaleAndCappedAndALateChildEnded) {
    std::string out;
    uint32_t code = 0;
    setenv("LANG", "it_IT.UTF-8", 1);
    ASSERT_TRUE(RunAndReadOutput({"/bin/sh", "-c", "echo $LC_ALL $LANG; echo oops >&2; exit 3"},
                                 10000, 1024, &out, &code));
    unsetenv("LANG");
    EXPECT_EQ(out, "C\n");
    EXPECT_EQ(code, 3u);
    ASSERT_TRUE(RunAndReadOutput({"/bin/sh", "-c", "printf 0123456789"}, 10000, 4, &out, &code));
    EXPECT_EQ(out, "0123");
    EXPECT_FALSE(
        RunAndReadOutput({"/bin/sh", "-c", "echo early; sleep 30"}, 200, 1024, &out, &code));
    EXPECT_EQ(out, "early\n");
    EXPECT_EQ(code, kExitStillActive);
    EXPECT_FALSE(RunAndReadOutput({"/nonexistent/program"}, 1000, 1024, &out, &code));
}

}  // namespace
}  // namespace marlune

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "tests/core/settings/settings_fixture.h"

namespace marlune {

using testing_support::ReadFile;

namespace {

namespace fs = std::filesystem;

// Reads every index the child reported as saved; returns the highest or -1.
int DrainReported(int fd) {
    int last = -1;
    int32_t v;
    while (read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v))
        last = v;
    return last;
}

using SettingsCrash = SettingsFixture;

TEST_F(SettingsCrash, KilledWriterNeverLeavesABrokenOrShortFile) {
    std::mt19937 rng(12345);
    int next = 0;
    int confirmed = -1;
    for (int round = 0; round < 40; ++round) {
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipefd[0]);
            for (int32_t i = next;; ++i) {
                const std::string key = "k" + std::to_string(i);
                if (!SaveSettings(SetKey(key, i)))
                    _exit(3);
                if (write(pipefd[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i))
                    _exit(4);
            }
        }
        close(pipefd[1]);
        usleep(std::uniform_int_distribution<int>(0, 30000)(rng));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself, status " << status;
        int last = DrainReported(pipefd[0]);
        close(pipefd[0]);
        if (last >= 0)
            confirmed = last;

        const std::string text = ReadFile(MainPath());
        if (confirmed < 0 && text.empty())
            continue;  // killed before the first save
        JsonValue s = ParseJson(text);
        ASSERT_TRUE(JsonIsObject(s)) << "round " << round << ": " << text.substr(0, 200);
        for (int i = 0; i <= confirmed; ++i) {
            const std::string key = "k" + std::to_string(i);
            ASSERT_EQ(JsonGetInt(s, key.c_str(), -1), i) << "round " << round << " lost " << key;
        }
        next = confirmed + 1;
    }
    EXPECT_GT(confirmed, 0) << "the writer never completed a save";
}

TEST_F(SettingsCrash, FailedWriteReportsFlushErrorAndLeavesNoTemporaryFile) {
    fs::create_directories(dir_ / "programdata/Marlune");
    ASSERT_TRUE(testing_support::WriteFile(MainPath(), "{\"keep\":1}"));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Files may not grow past 64 KiB: the big value cannot be written.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &lim);
        const platform::Result<void> saved =
            SaveSettings([](JsonValue& s) { JsonSetString(s, "big", std::string(200000, 'x')); });
        _exit(saved ? 1 : saved.error() == "Could not flush settings file" ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: save claimed success, 2: wrong error text";
    EXPECT_EQ(ReadFile(MainPath()), "{\"keep\":1}");
    for (const auto& e : fs::directory_iterator(dir_ / "programdata/Marlune")) {
        EXPECT_EQ(e.path().filename(), "settings.json");
    }
}

}  // namespace

}  // namespace marlune

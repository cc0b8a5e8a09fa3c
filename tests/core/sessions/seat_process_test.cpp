/*
 * Checks how hosts in different sessions share out seat folders and the API block, using real
 * processes because both are given up when their holder dies. Start launches seat_child,
 * ReadReport collects its key=value lines up to "ready", and the child then keeps its seat until
 * it is killed or its stdin is closed. The fixture keeps the children alive, so several hosts can
 * compete within one test. It needs root, which lets it start hosts both as root and as the test
 * user.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/sessions/api_block.h"
#include "core/sessions/seat.h"
#include "core/settings/settings_store.h"
#include "platform/identity/impersonation.h"
#include "tests/core/sessions/child_process.h"
#include "tests/core/sessions/seat_env.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

class SeatProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (the machine-wide host)";
        user_ = platform::LookupUserByName("marlune-test");
        if (!user_)
            GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
        // The process id keeps the shared memory names of test runs going on at the same time
        // apart.
        prefix_ = "marlune-test-" + std::to_string(getpid());
        fs::create_directories(dir_ / "programdata/Marlune");
        // Has to be in place before the first Start, as the children read their settings from this
        // root.
        ASSERT_TRUE(WriteFile(dir_ / "programdata/Marlune/settings.json", "{\"sessions\":\"on\"}"));
        seats_ = dir_ / "programdata/MarluneSeats";
        sid_ = platform::SidForUid(user_->uid);
    }
    // Undoes the process-wide settings that UseSeatEnvironment makes when a test calls it in this
    // process; the children have their own copies.
    void TearDown() override {
        platform::SetSessionProvider(nullptr);
        platform::ResetKnownFolderRoots();
        platform::SetIpcRoots("", "");
    }

    // The user's host reads the machine settings and owns its data folder;
    // the machine's runtime folder is there as root makes it.
    void LetTheUserHostRun() {
        // The empty string stands for the temporary root itself. A user needs search permission on
        // each folder along the way to reach settings.json.
        for (const char* d : {"", "/programdata", "/programdata/Marlune"}) {
            ASSERT_EQ(chmod((dir_.path() + d).c_str(), 0755), 0);
        }
        ASSERT_EQ(chmod((dir_ / "programdata/Marlune/settings.json").c_str(), 0644), 0);
        fs::create_directories(dir_ / "localappdata");
        ASSERT_EQ(chown((dir_ / "localappdata").c_str(), user_->uid, user_->gid), 0);
        ASSERT_EQ(mkdir((dir_ / "run").c_str(), 01777), 0);
        // mkdir applies the umask, so 01777 under a umask of 022 would come out as 01755; chmod
        // sets the full mode.
        ASSERT_EQ(chmod((dir_ / "run").c_str(), 01777), 0);
    }

    // A publishPort of 0 leaves the publish arguments out. The pointer stays good as children_
    // grows, because the vector moves only the unique_ptrs, and the index in children_ is the
    // order of starting. Start does not wait: call ReadReport before relying on the child's seat.
    ChildProcess* Start(uint32_t session, int publishPort = 0, bool asUser = false) {
        std::vector<std::string> argv = {
            std::string(MARLUNE_BINARY_DIR) + "/tests/core/sessions/seat_child", dir_.path(),
            prefix_, std::to_string(session), user_->name};
        if (publishPort) {
            argv.push_back("publish");
            argv.push_back(std::to_string(publishPort));
        }
        children_.push_back(std::make_unique<ChildProcess>(argv, asUser ? &*user_ : nullptr));
        return children_.back().get();
    }

    TempDir dir_;
    std::optional<platform::UserAccount> user_;
    std::string prefix_;
    std::string seats_;
    std::string sid_;
    // Declared last and so destroyed first: each child is told to exit and waited for before dir_
    // goes.
    std::vector<std::unique_ptr<ChildProcess>> children_;
};

TEST_F(SeatProcesses, SecondHostOfTheSameUserGetsItsSessionSuffix) {
    auto first = Start(5)->ReadReport();
    EXPECT_EQ(first["state"], "1");
    EXPECT_EQ(first["dir"], seats_ + "/" + sid_);

    auto second = Start(6)->ReadReport();
    EXPECT_EQ(second["state"], "1");
    EXPECT_EQ(second["dir"], seats_ + "/" + sid_ + "-s6");

    // Once the first host is gone its seat lock goes with it.
    children_[0]->Kill();
    // Kill waits for the process to end, so the lock is free by now. Session 7 gets the plain
    // folder even though the host of session 6 is still running.
    auto third = Start(7)->ReadReport();
    EXPECT_EQ(third["state"], "1");
    EXPECT_EQ(third["dir"], seats_ + "/" + sid_);
}

TEST_F(SeatProcesses, UserHostSeatsLiveInItsOwnDataFolder) {
    LetTheUserHostRun();

    auto first = Start(5, 40500, true)->ReadReport();
    EXPECT_EQ(first["state"], "1");
    EXPECT_EQ(first["dir"], dir_ / "localappdata/Marlune/Seat");
    EXPECT_EQ(first["publish"], "1");
    auto second = Start(6, 0, true)->ReadReport();
    EXPECT_EQ(second["state"], "1");
    // The user's folder serves one account, so the name has no SID in it; only the session suffix
    // tells two hosts apart.
    EXPECT_EQ(second["dir"], dir_ / "localappdata/Marlune/Seat-s6");
    struct stat st {};
    ASSERT_EQ(stat(first["dir"].c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user_->uid);
}

// The seat folder holds the seat's settings: it is the host account's own
// and closed to every other account, for a root host and a user's host.
TEST_F(SeatProcesses, SeatFoldersAreClosedToOtherAccounts) {
    LetTheUserHostRun();
    struct Case {
        const char* name;
        bool asUser;
        uint32_t session;
    };
    for (const Case& c : {Case{"root host", false, 5}, Case{"user host", true, 6}}) {
        SCOPED_TRACE(c.name);
        auto report = Start(c.session, 0, c.asUser)->ReadReport();
        ASSERT_EQ(report["state"], "1");
        struct stat st {};
        ASSERT_EQ(lstat(report["dir"].c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.asUser ? user_->uid : 0u);
        // 077 covers the group and other bits: 0700 leaves 0, while 0750 would leave 050 and fail.
        EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
    }
}

TEST_F(SeatProcesses, ConsoleHostIsNoSeat) {
    auto console = Start(kConsoleSession)->ReadReport();
    EXPECT_EQ(console["state"], "0");
    EXPECT_EQ(console["dir"], "");
}

TEST_F(SeatProcesses, ApiBlockHasExactBytesOneOwnerAndTheSeatUsersReadAccess) {
    auto host = Start(5, 40123)->ReadReport();
    ASSERT_EQ(host["publish"], "1");
    const std::string token = host["token"];
    ASSERT_EQ(token.size(), 64u);
    const std::string shm = "/dev/shm" + host["shm"];

    // An independent reader of the shared memory object.
    std::string hex = RunCommand("python3 -c \"import sys; sys.stdout.write(open('" + shm +
                                 "','rb').read().hex())\"");
    std::string expected = "MARLUNE1 40123 " + token;
    // Fills up with zero bytes to the block size, so the comparison covers the whole object and
    // not just the text.
    expected.resize(kApiBlockSize, '\0');
    std::string expectedHex;
    for (unsigned char ch : expected) {
        static const char* d = "0123456789abcdef";
        expectedHex.push_back(d[ch >> 4]);
        expectedHex.push_back(d[ch & 15]);
    }
    EXPECT_EQ(hex, expectedHex);

    // A second host in the same session cannot publish over it.
    auto rival = Start(5, 40999)->ReadReport();
    EXPECT_EQ(rival["state"], "1");
    // The rival does get a seat; only the block, of which a session has one, is refused.
    EXPECT_EQ(rival["publish"], "0");

    // The session's tray finds the first host.
    UseSeatEnvironment(dir_.path(), prefix_, 5, user_->name);
    ApiEndpoint ep = ReadApiInfo();
    EXPECT_EQ(ep.port, 40123);
    EXPECT_EQ(ep.token, token);

    // The seat's user may read the block but not change it.
    {
        // Lasts to the end of this scope, so the steps after it run as root again.
        platform::ScopedImpersonation as(*user_);
        ASSERT_TRUE(as.impersonating());
        int ro = open(shm.c_str(), O_RDONLY);
        EXPECT_GE(ro, 0);
        if (ro >= 0)
            close(ro);
        int rw = open(shm.c_str(), O_RDWR);
        EXPECT_LT(rw, 0);
        if (rw >= 0)
            close(rw);
    }

    // When the publisher dies the block goes with it, and a new host can publish.
    children_[0]->Kill();
    // Ends the rival too, so that no earlier host of session 5 is left when the next one starts.
    children_[1]->Finish();
    auto next = Start(5, 40200)->ReadReport();
    EXPECT_EQ(next["publish"], "1");
}

}  // namespace

}  // namespace marlune

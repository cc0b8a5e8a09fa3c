#include "core/sessionuser/session_user.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "platform/sessions/display_owner.h"
#include "tests/testing/private_cwd_process.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_machine.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;

bool CanOpen(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// A root process with the test accounts, in a pretend machine whose session
// has the test user logged on (or nobody, for the failure cases).
class SessionUserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "impersonation needs root";
        }
        machine_ = testing_support::UseTestMachine(dir_.path(), 7, 7);
        member_ = platform::LookupUserByName("marlune-test-member");
        if (!machine_.user || !member_) {
            GTEST_SKIP() << "scripts/setup makes the test accounts";
        }
        chmod(dir_.path().c_str(), 0755);
    }
    void TearDown() override {
        SetProcessIdentityForTesting(std::nullopt);
        testing_support::LeaveTestMachine();
    }

    // A file that only `owner` may read.
    std::string PrivateFile(const std::string& name, uid_t owner, gid_t group) {
        const std::string p = dir_ / name;
        EXPECT_TRUE(WriteFile(p, "secret"));
        EXPECT_EQ(chown(p.c_str(), owner, group), 0);
        EXPECT_EQ(chmod(p.c_str(), 0400), 0);
        return p;
    }

    // Leaves the pretend session without anybody logged on.
    void NobodyLoggedOn() {
        auto empty = std::make_shared<platform::FakeSessionProvider>();
        empty->ownId = 7;
        empty->consoleId = 7;
        platform::SetSessionProvider(empty);
        setenv("DISPLAY", "", 1);  // and no display whose owner could stand in
    }

    TempDir dir_;
    testing_support::TestMachine machine_;
    std::optional<platform::UserAccount> member_;
};

TEST_F(SessionUserTest, ImpersonationActsOnTheCallingThreadOnly) {
    const std::string mine = PrivateFile("user-only", machine_.user->uid, machine_.user->gid);
    const std::string rootOnly = PrivateFile("root-only", 0, 0);
    chmod(rootOnly.c_str(), 0600);

    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::pair<bool, bool>> userResult;
    std::thread user([&] {
        SessionUserImpersonation as(true);
        const bool ok = as.ok() && as.impersonating() && as.code() == 0;
        inside.set_value();
        released.wait();
        userResult.set_value({ok && CanOpen(mine), CanOpen(rootOnly)});
    });
    inside.get_future().wait();

    // While that thread acts as the test user, another thread acting as a
    // different user cannot read the file, and this thread is still root.
    std::thread other([&] {
        platform::ScopedImpersonation as(*member_);
        ASSERT_TRUE(as.impersonating());
        EXPECT_FALSE(CanOpen(mine));
    });
    other.join();
    const std::string created = dir_ / "made-by-root";
    ASSERT_TRUE(WriteFile(created, "x"));
    struct stat st;
    ASSERT_EQ(stat(created.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);

    release.set_value();
    user.join();
    auto [readMine, readRoot] = userResult.get_future().get();
    EXPECT_TRUE(readMine);
    EXPECT_FALSE(readRoot);
}

// Acting as the user, the thread has the user's reach alone: root's
// capabilities are out of its effective set meanwhile (CAP_SYS_PTRACE
// followed another account's /proc/PID/cwd past its private folder), and
// back afterwards.
TEST_F(SessionUserTest, ImpersonationLeavesRootsCapabilitiesBehind) {
    testing_support::PrivateCwdProcess other(dir_ / "other", *member_);
    ASSERT_TRUE(other.Ready());
    const std::string viaProc = "/proc/" + std::to_string(other.pid()) + "/cwd/secret.txt";
    ASSERT_TRUE(CanOpen(viaProc)) << "root follows the link";
    auto effective = [] {
        return testing_support::ReadFile("/proc/thread-self/status")
                   .find("CapEff:\t0000000000000000") != std::string::npos;
    };
    {
        SessionUserImpersonation as(true);
        ASSERT_TRUE(as.impersonating());
        EXPECT_FALSE(CanOpen(viaProc));
        EXPECT_FALSE(CanOpen("/proc/" + std::to_string(other.pid()) + "/root" + other.secret()));
        EXPECT_TRUE(effective()) << "no effective capability while acting as the user";
    }
    EXPECT_FALSE(effective());
    EXPECT_TRUE(CanOpen(viaProc)) << "the thread is root again";
}

TEST_F(SessionUserTest, FilesCreatedInsideBelongToTheUser) {
    const std::string home = dir_ / "home";
    fs::create_directory(home);
    ASSERT_EQ(chown(home.c_str(), machine_.user->uid, machine_.user->gid), 0);
    const std::string p = home + "/created";
    {
        SessionUserImpersonation as(false);
        ASSERT_TRUE(as.ok());
        ASSERT_NE(as.user(), nullptr);
        EXPECT_EQ(as.user()->uid, machine_.user->uid);
        ASSERT_TRUE(WriteFile(p, "x"));
    }
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, machine_.user->uid);
    EXPECT_EQ(st.st_gid, machine_.user->gid);
}

TEST_F(SessionUserTest, FailurePolicies) {
    NobodyLoggedOn();
    struct Case {
        bool wantMessages;
        ImpersonationFailure policy;
        bool ok;
        const char* message;
    } cases[] = {
        {true, ImpersonationFailure::kRefuse, false, kSessionUnavailableMessage},
        {false, ImpersonationFailure::kRefuse, false, ""},
        {true, ImpersonationFailure::kRunAsHost, true, kSessionUnavailableMessage},
        {false, ImpersonationFailure::kRunAsHost, true, ""},
    };
    for (const Case& c : cases) {
        SessionUserImpersonation as(c.wantMessages, c.policy);
        EXPECT_EQ(as.ok(), c.ok);
        EXPECT_TRUE(as.failed());
        EXPECT_FALSE(as.impersonating());
        EXPECT_EQ(as.code(), 1008u);  // ERROR_NO_TOKEN
        EXPECT_EQ(as.message(), c.message);
    }
}

TEST_F(SessionUserTest, UserHostNeverImpersonates) {
    NobodyLoggedOn();
    SetProcessIdentityForTesting(ProcessIdentity::kUser);
    SessionUserImpersonation as(true);
    EXPECT_TRUE(as.ok());
    EXPECT_FALSE(as.failed());
    EXPECT_FALSE(as.impersonating());
    EXPECT_EQ(as.code(), 0u);
    EXPECT_EQ(as.message(), "");
}

TEST_F(SessionUserTest, UnknownIdentityAlwaysSaysWhy) {
    SetProcessIdentityForTesting(ProcessIdentity::kUnknown);
    SessionUserImpersonation as(false);
    EXPECT_FALSE(as.ok());
    EXPECT_EQ(as.code(), kIdentityUnknownCode);
    EXPECT_EQ(as.message(), kIdentityUnknownMessage);
    EXPECT_TRUE(testing_support::FailedWith(process_is_local_system(), kIdentityUnknownMessage));
}

TEST_F(SessionUserTest, KnownFolders) {
    platform::Result<std::string> path = user_known_folder(platform::KnownFolder::LocalAppData);
    ASSERT_TRUE(testing_support::Succeeded(path));
    EXPECT_EQ(path.value(),
              platform::KnownFolderPath(platform::KnownFolder::LocalAppData, &*machine_.user));

    NobodyLoggedOn();
    EXPECT_TRUE(testing_support::FailedWith(user_known_folder(platform::KnownFolder::Downloads),
                                            "Could not resolve session user folder"));

    // A user's host without a session user resolves its own profile.
    SetProcessIdentityForTesting(ProcessIdentity::kUser);
    path = user_known_folder(platform::KnownFolder::LocalAppData);
    ASSERT_TRUE(testing_support::Succeeded(path));
    EXPECT_EQ(path.value(), platform::KnownFolderPath(platform::KnownFolder::LocalAppData));
}

// A stand-in X server run by the test user: a child that listens on the
// abstract socket of a spare display number.
class UserDisplay {
  public:
    explicit UserDisplay(const platform::UserAccount& user) {
        std::random_device rd;
        number_ = 2000 + static_cast<int>(rd() % 30000);
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            if (setgid(user.gid) != 0 || setuid(user.uid) != 0) {
                _exit(1);
            }
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number_);
            std::memcpy(addr.sun_path + 1, name.data(), name.size());
            socklen_t len =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) {
                _exit(1);
            }
            char c = 1;
            (void)!write(ready[1], &c, 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        ok_ = read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~UserDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return ok_; }
    std::string name() const { return ":" + std::to_string(number_) + ".0"; }

  private:
    int number_ = 0;
    pid_t pid_ = -1;
    bool ok_ = false;
};

TEST_F(SessionUserTest, DisplayOwnerStandsInForTheSessionUser) {
    UserDisplay display(*member_);
    ASSERT_TRUE(display.ok());
    EXPECT_EQ(platform::LocalDisplayOwnerUid(display.name()), member_->uid);
    for (const char* remote : {"otherhost:0", "", "junk", ":x"}) {
        if (*remote != '\0') {
            EXPECT_FALSE(platform::LocalDisplayOwnerUid(remote)) << remote;
        }
    }

    NobodyLoggedOn();
    setenv("DISPLAY", display.name().c_str(), 1);
    uint32_t error = 0;
    auto user = session_user_token(&error);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->uid, member_->uid);
}

}  // namespace
}  // namespace marlune

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "platform/identity/accounts.h"
#include "platform/ipc/ipc_names.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/shared_memory.h"
#include "tests/fakes/fake_session_provider.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

using namespace platform;

namespace {

class NamedObjects : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = std::make_shared<FakeSessionProvider>();
        s->ownId = 4;
        SetSessionProvider(s);
        SetIpcRoots(dir_ / "run", "marlune-ipc-" + std::to_string(getpid()));
    }
    void TearDown() override {
        SetIpcRoots("", "");
        SetSessionProvider(nullptr);
    }
    // Runs fn in a child process; returns its exit code.
    template <typename F>
    pid_t Spawn(F fn, int* readyFd = nullptr) {
        int p[2];
        if (pipe(p) != 0)
            return -1;
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            _exit(fn(p[1]));
        }
        close(p[1]);
        if (readyFd)
            *readyFd = p[0];
        else
            close(p[0]);
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A child that holds something until it is killed: killed and reaped
    // however the test ends, a failed assertion included.
    struct KilledAtEnd {
        explicit KilledAtEnd(pid_t p) : pid(p) {}
        KilledAtEnd(KilledAtEnd&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
        pid_t pid;
        ~KilledAtEnd() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                Wait(pid);
            }
        }
    };
    // Runs act in a child process of the account, which reports act's
    // result (-1: the child failed before) and keeps what act did until it
    // is killed.
    template <typename F>
    KilledAtEnd RunAsAndHold(const UserAccount& account, F act, int* result) {
        int ready = -1;
        KilledAtEnd child{Spawn(
            [&](int fd) {
                if (setgid(account.gid) != 0 || setuid(account.uid) != 0)
                    return 2;
                const char r = static_cast<char>(act());
                if (write(fd, &r, 1) != 1)
                    return 2;
                pause();
                return 0;
            },
            &ready)};
        char r = 0;
        *result = read(ready, &r, 1) == 1 ? r : -1;
        close(ready);
        return child;
    }
    testing_support::TempDir dir_;
};

TEST_F(NamedObjects, NamesMapToScopedPlaces) {
    EXPECT_EQ(IpcObjectPath("Global\\Marlune.Host.3"), dir_ / "run/Marlune.Host.3");
    EXPECT_EQ(IpcObjectPath("Local\\Marlune.Tray"), dir_ / "run/session-4/Marlune.Tray");
    EXPECT_EQ(IpcObjectPath("Local\\a/b"), dir_ / "run/session-4/a_b");
    EXPECT_EQ(IpcObjectPath("Local\\Marlune.Tray", 9), dir_ / "run/session-9/Marlune.Tray");
    EXPECT_EQ(IpcObjectPath("Global\\Marlune.Host.3", 9), dir_ / "run/Marlune.Host.3");
    const std::string prefix = "/marlune-ipc-" + std::to_string(getpid());
    EXPECT_EQ(IpcShmName("Local\\Marlune.Api"), prefix + "-s4-Marlune.Api");
    EXPECT_EQ(IpcShmName("Global\\X"), prefix + "-g-X");
    EXPECT_EQ(IpcObjectPath(""), "");
}

TEST_F(NamedObjects, RuntimeFolderOfAnotherAccountIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another account";
    auto user = LookupUserByName("marlune-test");
    if (!user)
        GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
    const std::string planted = dir_ / "planted";
    ASSERT_EQ(mkdir(planted.c_str(), 01777), 0);
    ASSERT_EQ(chown(planted.c_str(), user->uid, user->gid), 0);
    SetIpcRoots(planted, "marlune-ipc-" + std::to_string(getpid()));
    EXPECT_EQ(IpcObjectPath("Global\\Marlune.Host"), "");
    bool exists = true;
    EXPECT_EQ(NamedMutex::Create("Global\\Marlune.Host", &exists), nullptr);
    EXPECT_FALSE(exists);
}

// A session's folder may be its own user's, whichever session the caller
// itself runs in; no other session's.
TEST_F(NamedObjects, SessionFolderOfThatSessionsUserIsAccepted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another account";
    auto user = LookupUserByName("marlune-test");
    if (!user)
        GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
    auto sessions = std::make_shared<FakeSessionProvider>();
    sessions->ownId = 4;
    SessionRecord r;
    r.id = 9;
    r.userName = user->name;
    r.uid = user->uid;
    sessions->Add(r);
    SetSessionProvider(sessions);
    ASSERT_FALSE(IpcObjectPath("Global\\Marlune.Host").empty());  // makes the root
    for (uint32_t session : {4u, 9u}) {
        const std::string dir = dir_ / ("run/session-" + std::to_string(session));
        ASSERT_EQ(mkdir(dir.c_str(), 01777), 0);
        ASSERT_EQ(chown(dir.c_str(), user->uid, user->gid), 0);
    }
    EXPECT_EQ(IpcObjectPath("Local\\Marlune.Tray", 9), dir_ / "run/session-9/Marlune.Tray");
    EXPECT_EQ(IpcObjectPath("Local\\Marlune.Tray", 4), "");
    EXPECT_EQ(IpcObjectPath("Local\\Marlune.Tray"), "");  // the own session, 4
}

TEST_F(NamedObjects, MutexHeldByAnotherProcessExistsUntilItDies) {
    int ready = -1;
    pid_t child = Spawn(
        [](int fd) {
            bool exists = true;
            auto m = NamedMutex::Create("Global\\Marlune.Seat.S-1-5-18", &exists);
            char ok = m && !exists ? 1 : 0;
            if (write(fd, &ok, 1) != 1)
                return 2;
            pause();  // hold until killed
            return 0;
        },
        &ready);
    char ok = 0;
    ASSERT_EQ(read(ready, &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    bool exists = false;
    EXPECT_EQ(NamedMutex::Create("Global\\Marlune.Seat.S-1-5-18", &exists), nullptr);
    EXPECT_TRUE(exists);
    EXPECT_TRUE(NamedMutex::Exists("Global\\Marlune.Seat.S-1-5-18"));
    kill(child, SIGKILL);
    Wait(child);
    close(ready);
    EXPECT_FALSE(NamedMutex::Exists("Global\\Marlune.Seat.S-1-5-18"));
    auto mine = NamedMutex::Create("Global\\Marlune.Seat.S-1-5-18", &exists);
    EXPECT_NE(mine, nullptr);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(NamedMutex::Exists("Global\\Marlune.Seat.S-1-5-18"));
}

// Processes that start at once: exactly one holds the mutex, and every other
// one is told that it exists.
TEST_F(NamedObjects, ProcessesRacingForAMutexGetOneHolder) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<KilledAtEnd> racers;
    std::vector<int> results;
    for (int i = 0; i < 8; ++i) {
        int result = -1;
        racers.push_back(KilledAtEnd{Spawn(
            [&go](int fd) {
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) != 0)  // returns once the parent closes its end
                    return 2;
                bool exists = false;
                auto m = NamedMutex::Create("Global\\Marlune.Host", &exists);
                const char r = m ? 'H' : exists ? 'E' : 'F';
                if (write(fd, &r, 1) != 1)
                    return 2;
                pause();
                return 0;
            },
            &result)});
        results.push_back(result);
    }
    close(go[0]);
    close(go[1]);
    std::string seen;
    for (int fd : results) {
        char r = '?';
        EXPECT_EQ(read(fd, &r, 1), 1);
        close(fd);
        seen.push_back(r);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, "EEEEEEEH");
}

TEST_F(NamedObjects, ManualResetEventWakesAnotherProcessAndStaysSet) {
    auto ev = NamedEvent::Create("Global\\Marlune.ServiceStop.4", true, false);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->Wait(0), 0);
    pid_t child = Spawn([](int) {
        auto opened = NamedEvent::Open("Global\\Marlune.ServiceStop.4");
        if (!opened)
            return 3;
        // Waits without limit: only the parent's Set can end this.
        if (opened->Wait(-1) != 1)
            return 4;
        return opened->Wait(0) == 1 ? 0 : 5;  // manual reset: still set
    });
    ASSERT_TRUE(ev->Set());
    EXPECT_EQ(Wait(child), 0);
    EXPECT_EQ(ev->Wait(0), 1);
    ASSERT_TRUE(ev->Reset());
    EXPECT_EQ(ev->Wait(0), 0);
    EXPECT_EQ(NamedEvent::Open("Global\\NoSuchEvent"), nullptr);
}

TEST_F(NamedObjects, UserHostCanWaitForTheServicesStopEventButNotSetIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (the service)";
    auto user = LookupUserByName("marlune-test");
    if (!user)
        GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
    chmod(dir_.path().c_str(), 0755);
    auto ev = NamedEvent::Create("Global\\Marlune.ServiceStop.4", true, false, 0644);
    ASSERT_NE(ev, nullptr);
    int ready = -1;
    pid_t child = Spawn(
        [&user](int fd) {
            if (setgid(user->gid) != 0 || setuid(user->uid) != 0)
                return 2;
            auto opened = NamedEvent::Open("Global\\Marlune.ServiceStop.4");
            if (!opened)
                return 3;
            if (opened->Set())
                return 4;  // read access only
            char c = 1;
            if (write(fd, &c, 1) != 1)
                return 5;
            return opened->Wait(-1) == 1 ? 0 : 6;
        },
        &ready);
    char c = 0;
    ASSERT_EQ(read(ready, &c, 1), 1) << "child failed before waiting";
    close(ready);
    ASSERT_TRUE(ev->Set());
    EXPECT_EQ(Wait(child), 0);
}

TEST_F(NamedObjects, AutoResetEventReleasesOneWaitPerSet) {
    auto ev = NamedEvent::Create("Global\\Marlune.SasRequest", false, false, 0600);
    ASSERT_NE(ev, nullptr);
    pid_t child = Spawn([](int) {
        auto opened = NamedEvent::Open("Global\\Marlune.SasRequest");
        return opened && opened->Set() ? 0 : 3;
    });
    EXPECT_EQ(Wait(child), 0);
    EXPECT_EQ(ev->Wait(-1), 1);
    EXPECT_EQ(ev->Wait(0), 0);  // consumed
}

TEST_F(NamedObjects, SharedMemoryHasOnePublisherAndOutlivesNoOne) {
    int ready = -1;
    pid_t child = Spawn(
        [](int fd) {
            auto block = SharedMemoryBlock::Publish("Local\\Marlune.Api", 256, std::nullopt);
            char ok = block && block->Write("hello", 5) ? 1 : 0;
            if (write(fd, &ok, 1) != 1)
                return 2;
            pause();
            return 0;
        },
        &ready);
    char ok = 0;
    ASSERT_EQ(read(ready, &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(SharedMemoryBlock::Publish("Local\\Marlune.Api", 256, std::nullopt), nullptr);
    std::string bytes;
    ASSERT_TRUE(SharedMemoryBlock::Read("Local\\Marlune.Api", 256, bytes));
    EXPECT_EQ(bytes.substr(0, 6), std::string("hello\0", 6));
    EXPECT_FALSE(SharedMemoryBlock::Read("Local\\Marlune.Api", 257, bytes));

    // Killed, the publisher leaves its object behind; the next one replaces it.
    kill(child, SIGKILL);
    Wait(child);
    close(ready);
    auto next = SharedMemoryBlock::Publish("Local\\Marlune.Api", 256, std::nullopt);
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(SharedMemoryBlock::Read("Local\\Marlune.Api", 256, bytes));
    EXPECT_EQ(bytes, std::string(256, '\0'));
    next.reset();
    EXPECT_FALSE(SharedMemoryBlock::Read("Local\\Marlune.Api", 256, bytes));
}

// Objects that another account (nobody) made under our names; root hands
// them over to it.
class ForeignObjects : public NamedObjects {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to hand objects to other accounts";
        NamedObjects::SetUp();
        auto nobody = LookupUserByName("nobody");
        ASSERT_TRUE(nobody) << "the nobody account is missing";
        nobody_ = *nobody;
    }
    UserAccount nobody_;
};

// Any account can make a shm name; the reader believes only a block that
// root, its own account or the session's user published.
TEST_F(ForeignObjects, SharedMemoryOfAnotherAccountIsNotBelieved) {
    auto testUser = LookupUserByName("marlune-test");
    auto sessions = std::make_shared<FakeSessionProvider>();
    sessions->ownId = 4;
    if (testUser) {
        SessionRecord r;
        r.id = 4;
        r.userName = testUser->name;
        r.uid = testUser->uid;
        sessions->Add(r);
    }
    SetSessionProvider(sessions);

    struct Case {
        const char* name;
        const char* object;
        std::optional<uid_t> owner;  // unset: skip (no such account here)
        bool believed;
    };
    const Case cases[] = {
        {"root", "Local\\Marlune.Api", 0u, true},
        {"session user", "Local\\Marlune.Api",
         testUser ? std::optional<uid_t>(testUser->uid) : std::nullopt, true},
        {"other account", "Local\\Marlune.Api", nobody_.uid, false},
        {"session user, machine-wide", "Global\\Marlune.Api",
         testUser ? std::optional<uid_t>(testUser->uid) : std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.owner)
            continue;
        const std::string shm = IpcShmName(c.object);
        shm_unlink(shm.c_str());
        int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 256), 0);
        ASSERT_EQ(pwrite(fd, "MARLUNE1 2000 x", 15, 0), 15);
        ASSERT_EQ(fchown(fd, *c.owner, static_cast<gid_t>(-1)), 0);
        close(fd);
        std::string bytes;
        EXPECT_EQ(SharedMemoryBlock::Read(c.object, 256, bytes), c.believed);
        shm_unlink(shm.c_str());
    }
}

// The block's reader follows the session's user: a user who has logged out
// keeps no access, and with nobody logged on only root may read.
TEST_F(ForeignObjects, SharedMemoryReaderIsHandedOver) {
    auto first = LookupUserByName("marlune-test");
    auto second = LookupUserByName("marlune-test-member");
    if (!first || !second)
        GTEST_SKIP() << "scripts/setup makes the test accounts";
    auto block = SharedMemoryBlock::Publish("Local\\Marlune.Api", 256, first->uid);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(block->Write("MARLUNE1 2000 x", 15));
    const std::string path = "/dev/shm" + IpcShmName("Local\\Marlune.Api");
    auto reads = [&](const UserAccount& who) {
        return testing_support::RunCommand("runuser -u " + who.name + " -- cat " + path +
                                           " >/dev/null 2>&1; echo $?") == "0\n";
    };
    EXPECT_TRUE(reads(*first));
    EXPECT_FALSE(reads(*second));
    EXPECT_FALSE(reads(nobody_));

    ASSERT_TRUE(block->SetReader(second->uid));
    EXPECT_FALSE(reads(*first));
    EXPECT_TRUE(reads(*second));

    ASSERT_TRUE(block->SetReader(std::nullopt));
    EXPECT_FALSE(reads(*first));
    EXPECT_FALSE(reads(*second));
    std::string bytes;
    ASSERT_TRUE(SharedMemoryBlock::Read("Local\\Marlune.Api", 256, bytes));
    EXPECT_EQ(bytes.substr(0, 15), "MARLUNE1 2000 x");
}

// Event files live in a folder every account may write to. One that another
// account planted is neither opened as ours nor taken over by its creator.
TEST_F(ForeignObjects, EventFileOfAnotherAccountIsNeitherOpenedNorKept) {
    struct Case {
        const char* name;
        uid_t owner;
        bool opened;
    };
    const Case cases[] = {
        {"root", 0, true},
        {"other account", nobody_.uid, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = IpcObjectPath("Global\\Marlune.ServiceStop.4");
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(testing_support::WriteFile(path, "M1"));
        ASSERT_EQ(chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        EXPECT_EQ(NamedEvent::Open("Global\\Marlune.ServiceStop.4") != nullptr, c.opened);

        auto ev = NamedEvent::Create("Global\\Marlune.ServiceStop.4", true, false, 0644);
        ASSERT_NE(ev, nullptr);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(ev->Wait(0), 0) << "the planted state must not survive";
    }
}

// Ways to sit on the host mutex's name in the shared folder. Each runs in a
// child process of another account (marlune-test), which keeps what it did
// until it is killed; some start from a leftover file of root's.
int LeaveNothing(const std::string&) {
    return 0;
}
int HoldMutex(const std::string& name) {
    bool exists = true;
    static std::unique_ptr<NamedMutex> held;  // kept until the child is killed
    held = NamedMutex::Create(name, &exists);
    return held && !exists ? 0 : 3;
}
int HoldOwnFile(const std::string&) {
    return HoldMutex("Global\\Marlune.Host");
}
int LeaveOwnFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    return fd >= 0 && close(fd) == 0 ? 0 : 3;
}
int ReadLockRootsFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    struct flock fl {};
    fl.l_type = F_RDLCK;
    return fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : 3;
}
int FlockRootsFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 3;
}
int LinkElsewhere(const std::string& path) {
    const std::string target = path.substr(0, path.rfind("/run/")) + "/elsewhere";
    return symlink(target.c_str(), path.c_str()) == 0 ? 0 : 3;
}

// The owner of a mutex file in the shared folder could remove it and put a
// fresh one in its place for a second holder, and anyone may flock a file
// they can only read: root's host must hold its mutex in a file of its own
// whatever another account did with the name, and believe no such holder.
TEST_F(ForeignObjects, MutexNameThatAnotherAccountHoldsOrLeftIsTakenOver) {
    auto user = LookupUserByName("marlune-test");
    if (!user)
        GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
    chmod(dir_.path().c_str(), 0755);
    ASSERT_TRUE(testing_support::WriteFile(dir_ / "elsewhere", "keep"));
    struct Case {
        const char* name;
        bool rootLeftover;
        int (*plant)(const std::string& path);
    };
    const Case cases[] = {
        {"root's leftover", true, LeaveNothing},
        {"another account's leftover", false, LeaveOwnFile},
        {"another account holds its own file", false, HoldOwnFile},
        {"another account read-locks root's file", true, ReadLockRootsFile},
        {"another account flocks root's file", true, FlockRootsFile},
        {"another account's link", false, LinkElsewhere},
    };
    const std::string name = "Global\\Marlune.Host";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = IpcObjectPath(name);
        ASSERT_FALSE(path.empty());
        if (c.rootLeftover) {
            ASSERT_TRUE(testing_support::WriteFile(path, ""));
            ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        }
        int planted = -1;
        KilledAtEnd planter = RunAsAndHold(
            *user, [&] { return c.plant(path); }, &planted);
        ASSERT_EQ(planted, 0);

        EXPECT_FALSE(NamedMutex::Exists(name));
        bool exists = true;
        auto held = NamedMutex::Create(name, &exists);
        ASSERT_NE(held, nullptr);
        EXPECT_FALSE(exists);
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_TRUE(NamedMutex::Exists(name));
        // Still one holder: a second process is refused.
        pid_t second = Spawn([&name](int) {
            bool exists = false;
            auto m = NamedMutex::Create(name, &exists);
            return !m && exists ? 0 : 3;
        });
        EXPECT_EQ(Wait(second), 0);

        held.reset();
        EXPECT_FALSE(NamedMutex::Exists(name));
        EXPECT_NE(lstat(path.c_str(), &st), 0) << "the holder's file stays behind";
        unlink(path.c_str());
    }
    EXPECT_EQ(testing_support::ReadFile(dir_ / "elsewhere"), "keep");
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "run")) << "files set aside were left behind";
}

// An ordinary account's host cannot remove another account's file from the
// shared folder; it still believes only a holder of root's or its own.
TEST_F(ForeignObjects, OrdinaryAccountBelievesOnlyRootsOrItsOwnHolder) {
    auto user = LookupUserByName("marlune-test");
    if (!user)
        GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
    chmod(dir_.path().c_str(), 0755);
    struct Case {
        const char* name;
        UserAccount holder;
        bool believed;
    };
    const Case cases[] = {
        {"root", UserAccount{}, true},
        {"its own account", *user, true},
        {"another account", nobody_, false},
    };
    const std::string name = "Global\\Marlune.Seat.S-1-5-21-1-2-3-1001";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int held = -1;
        KilledAtEnd holder = RunAsAndHold(
            c.holder, [&] { return HoldMutex(name); }, &held);
        ASSERT_EQ(held, 0);
        pid_t tester = Spawn([&](int) {
            if (setgid(user->gid) != 0 || setuid(user->uid) != 0)
                return 2;
            if (NamedMutex::Exists(name) != c.believed)
                return 3;
            bool exists = !c.believed;
            auto m = NamedMutex::Create(name, &exists);
            // Not believed, the other account's file can only make the call fail.
            return !m && exists == c.believed ? 0 : 4;
        });
        EXPECT_EQ(Wait(tester), 0);
        unlink(IpcObjectPath(name).c_str());
    }
}

}  // namespace

}  // namespace marlune

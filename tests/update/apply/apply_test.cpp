// The apply helper in process, over real files and a scripted service that
// "starts" whatever program is in place: success, rollback with and without
// the bad list, the refusals (which must leave the tree as it was) and a
// rollback whose restoring move fails.

#include "update/apply/apply_helper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/testing/temp_dir.h"
#include "update/apply/apply_files.h"
#include "update/staging/update_state_file.h"

namespace marlune {
namespace {

using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

// Drives apply_update_main against a temporary tree, with an ApplyEnvironment made of lambdas that
// act on the fixture's own members. Stops, starts and setups are logged in calls_, and a start
// reads the program then in place and writes the marker files its bytes call for, so the file
// swapped in decides between success and rollback. The clock is a counter that only the sleep
// callback moves. Tests then compare the exit code, the bytes on disk, the order of calls and the
// bad list. The later tests use the system environment's user copy callbacks and the path helpers
// directly.
bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link still counts as present.
    return lstat(path.c_str(), &st) == 0;
}

// The program sits in dir_/opt; dir_/opt/updates below it holds the helper, the stage folder, the
// markers and state.json.
class ApplyHelper : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(Target().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(Helper().c_str(), 0700), 0);
        ASSERT_EQ(mkdir((Helper() + "/.stage-1").c_str(), 0700), 0);
        // The old program is a copy of VERSION_FIXTURE, not a short string like the staged ones:
        // after a rollback the registry is expected to hold 7.8.9, not a version given in Args.
        ASSERT_EQ(std::system(("cp '" VERSION_FIXTURE "' '" + Program() + "'").c_str()), 0);
        oldBytes_ = ReadFile(Program());
        ASSERT_TRUE(WriteFile(Helper() + "/Marlune-updater.exe", "helper"));
        StageProgram("new-good");
    }
    std::string Target() const { return dir_ / "opt"; }
    std::string Helper() const { return dir_ / "opt/updates"; }
    std::string Program() const { return Target() + "/marlune"; }
    std::string Staged() const { return Helper() + "/.stage-1/Tovermalca.exe"; }
    // A failed ASSERT returns only from this function, which must therefore stay void.
    void StageProgram(const std::string& bytes) { ASSERT_TRUE(WriteFile(Staged(), bytes)); }

    // Each call builds a fresh environment that a test may alter before use. The lambdas capture
    // this and read members when called, so a member changed later still takes effect.
    ApplyEnvironment Env() {
        ApplyEnvironment env;
        env.helperExecutable = Helper() + "/Marlune-updater.exe";
        env.localSystem = true;
        // This path is never created, so session mode is refused unless a test points the field at
        // Target().
        env.sessionCopyFolder = dir_ / "nowhere";
        env.userUpdatesFolder = [this] { return Helper(); };
        env.stopServiceAndWait = [this](const std::string& s) { calls_.push_back("stop " + s); };
        env.startService = [this](const std::string& s) {
            calls_.push_back("start " + s);
            StartWhatIsInPlace();
        };
        env.writeRegistryVersion = [this](const std::string& v) { registry_ = v; };
        env.closeRunningHost = [this](const std::string&) { return closeWorks_; };
        env.waitHostMutexGone = [] {};
        env.launchTray = [this](const std::string&) {
            calls_.push_back("tray");
            StartWhatIsInPlace();
            return true;
        };
        env.tickMs = [this] { return now_; };
        // Sleeping only adds to now_, so a wait of 90000 ms runs out without real time passing.
        env.sleepMs = [this](uint32_t ms) { now_ += ms; };
        env.healthyWaitMs = 90000;
        return env;
    }
    // The program in place acts as its bytes say: a good one writes both
    // markers, one whose relay is unreachable only the start marker.
    void StartWhatIsInPlace() {
        // The bytes are read at each start. After a rollback they are the old program's, match
        // neither name, and no marker is written.
        const std::string bytes = ReadFile(Program());
        if (bytes == "new-good" || bytes == "new-no-relay")
            WriteFile(Helper() + "/started-2.0.0", "ok");
        if (bytes == "new-good")
            WriteFile(Helper() + "/healthy-2.0.0", "ok");
    }
    // One lone switch comes first, then name and value pairs; the refusal test's edits rely on
    // that layout. The version must match the 2.0.0 in the marker names.
    std::vector<std::string> Args(const std::string& mode = "installed") const {
        return {"--apply-update", "--mode", mode,        "--staged", Staged(),
                "--target",       Target(), "--version", "2.0.0"};
    }
    // Every path of the tree with its type and content digest.
    std::string TreeHash() const {
        // The first list gives path, type and link target, the second a digest per regular file.
        // Both are sorted because find promises no order. Modes, owners and times are not part of
        // the result.
        return RunCommand("cd '" + dir_.path() +
                          "' && find . -printf '%p %y %l\\n' | sort && find . -type f -print0 | "
                          "sort -z | xargs -0 sha256sum");
    }
    // Loaded from disk on each call, so it shows what the helper saved.
    std::vector<std::string> BadList() const { return LoadUpdateStateFile(Helper()).bad; }

    TempDir dir_;
    std::string oldBytes_;
    std::vector<std::string> calls_;
    std::string registry_;
    bool closeWorks_ = true;
    int64_t now_ = 1000000;
};

TEST_F(ApplyHelper, AHealthyNewProgramStaysInPlace) {
    ASSERT_TRUE(WriteFile(Program() + ".p7s", "old signature"));
    ASSERT_TRUE(WriteFile(Staged() + ".p7s", "new signature"));
    EXPECT_EQ(apply_update_main(Args(), Env()), kApplySucceeded);
    EXPECT_EQ(ReadFile(Program() + ".p7s"), "new signature");
    EXPECT_EQ(ReadFile(Program() + ".previous.p7s"), "old signature");
    EXPECT_EQ(ReadFile(Program()), "new-good");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing a whole binary.
    EXPECT_TRUE(ReadFile(Program() + ".previous") == oldBytes_);
    EXPECT_EQ(registry_, "2.0.0");
    // Exactly one stop and one start: a rollback would have added more.
    EXPECT_EQ(calls_, (std::vector<std::string>{"stop Marlune", "start Marlune"}));
    EXPECT_TRUE(BadList().empty());
}

TEST_F(ApplyHelper, ANewProgramThatNeverCallsItselfHealthyIsRolledBack) {
    struct Case {
        const char* name;
        std::string program;
        bool bad;
    };
    const Case table[] = {
        {"the host never came up", "new-bad", true},
        {"only the relay was out of reach", "new-no-relay", false},
    };
    for (const Case& c : table) {
        ASSERT_EQ(std::system(("cp '" VERSION_FIXTURE "' '" + Program() + "'").c_str()), 0);
        // The first case puts 2.0.0 on the bad list; left there, it would fail the second case,
        // which expects an empty list.
        unlink((Helper() + "/state.json").c_str());
        StageProgram(c.program);
        ASSERT_TRUE(WriteFile(Program() + ".p7s", "old signature"));
        ASSERT_TRUE(WriteFile(Staged() + ".p7s", "new signature"));
        calls_.clear();
        EXPECT_EQ(apply_update_main(Args(), Env()), kApplyRolledBack) << c.name;
        EXPECT_TRUE(ReadFile(Program()) == oldBytes_) << c.name;
        EXPECT_FALSE(Exists(Program() + ".failed")) << c.name;
        EXPECT_FALSE(Exists(Program() + ".previous")) << c.name;
        EXPECT_EQ(ReadFile(Program() + ".p7s"), "old signature") << c.name;
        // The registry must follow the program back to the old version instead of keeping 2.0.0.
        EXPECT_EQ(registry_, "7.8.9") << c.name;
        // The last call must be a start, or the restored program would be left stopped.
        EXPECT_EQ(calls_.back(), "start Marlune") << c.name;
        // The start marker decides this: "new-bad" writes none, so 2.0.0 is listed, while
        // "new-no-relay" writes started-2.0.0 and the list stays empty.
        EXPECT_EQ(BadList(), c.bad ? std::vector<std::string>{"2.0.0"} : std::vector<std::string>{})
            << c.name;
    }
}

TEST_F(ApplyHelper, ARollbackThatCannotRestoreLeavesAProgramInPlace) {
    StageProgram("new-bad");
    ApplyEnvironment env = Env();
    // Something takes the previous program away before the rollback.
    int stops = 0;
    env.stopServiceAndWait = [&](const std::string&) {
        // The first stop comes before the swap, when there is no previous program yet. The second
        // opens the rollback, so the file vanishes just before it is to be moved back.
        if (++stops == 2)
            rename((Program() + ".previous").c_str(), (dir_ / "taken").c_str());
    };
    EXPECT_EQ(apply_update_main(Args(), env), kApplyRolledBack);
    // With nothing to restore, the failed program has to return to its place: a bad program is
    // kept rather than none.
    EXPECT_TRUE(ReadFile(Program()) == "new-bad");
    EXPECT_FALSE(Exists(Program() + ".failed"));
}

TEST_F(ApplyHelper, RefusalsLeaveTheTreeAsItWas) {
    ASSERT_EQ(mkdir((dir_ / "outside").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(dir_ / "outside/Tovermalca.exe", "evil"));
    // The path through this link reads as inside the helper folder but leads outside, so comparing
    // text alone would accept it.
    ASSERT_EQ(symlink((dir_ / "outside").c_str(), (Helper() + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((dir_ / "Updates").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(dir_ / "Updates/x", "x"));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Cases that name only their arguments run as root with a host that closes.
        bool system = true;
        bool closeWorks = true;
    };
    // Replaces the value that follows key. Pairs start at index 1, so i takes 1, 3, 5 and 7 in the
    // nine arguments, and a value is never mistaken for a switch.
    auto with = [this](const std::string& key, const std::string& value,
                       const std::string& mode = "installed") {
        std::vector<std::string> a = Args(mode);
        for (size_t i = 1; i + 1 < a.size(); i += 2) {
            if (a[i] == key)
                a[i + 1] = value;
        }
        return a;
    };
    const Case table[] = {
        {"staged through ..", with("--staged", Helper() + "/../../outside/Tovermalca.exe")},
        {"staged through a link", with("--staged", Helper() + "/link/Tovermalca.exe")},
        {"staged missing", with("--staged", Helper() + "/.stage-1/gone")},
        {"staged a folder", with("--staged", Helper() + "/.stage-1")},
        {"no staged path", with("--staged", "")},
        {"a target that is not the folder's parent", with("--target", dir_ / "outside")},
        {"an invalid version", with("--version", "2.0")},
        {"a version with a path in it", with("--version", "../2.0.0")},
        {"an unknown mode", with("--mode", "portable")},
        {"session mode outside the session copy", Args("session")},
        {"session mode not as root", Args("session"), false},
        {"user mode as root", Args("user")},
        {"user mode without a target program", Args("user"), false},
        {"user mode with another copy running",
         [&] {
             // The same arguments succeed in UserModeSwapsTheUsersCopy, where closeRunningHost
             // returns true, so the host that does not close is what causes this refusal.
             auto a = Args("user");
             a.push_back("--target-exe");
             a.push_back(Program());
             return a;
         }(),
         false, false},
    };
    // Taken once for the whole table, so a change made by one case also shows in those after it.
    const std::string before = TreeHash();
    for (const Case& c : table) {
        closeWorks_ = c.closeWorks;
        ApplyEnvironment env = Env();
        env.localSystem = c.system;
        EXPECT_EQ(apply_update_main(c.args, env), kApplyRefused) << c.name;
        EXPECT_EQ(TreeHash(), before) << c.name;
    }
    // Refusals must come before the service is stopped, or a bad request could interrupt a running
    // host.
    EXPECT_TRUE(calls_.empty());
}

TEST_F(ApplyHelper, UserModeSwapsTheUsersCopy) {
    std::vector<std::string> args = Args("user");
    args.push_back("--target-exe");
    args.push_back(Program());
    ApplyEnvironment env = Env();
    env.localSystem = false;
    EXPECT_EQ(apply_update_main(args, env), kApplySucceeded);
    EXPECT_EQ(ReadFile(Program()), "new-good");
    // Unlike installed mode, which keeps the previous program after success, user mode leaves none
    // behind.
    EXPECT_FALSE(Exists(Program() + ".previous"));
    // User mode starts the program through the tray alone, with no service call.
    EXPECT_EQ(calls_, std::vector<std::string>{"tray"});
}

// Session mode: the session copy is swapped, the session service set up for
// the session's user, and the user's own copy (the program of the host
// window) replaced beside it; a failure puts both back.
TEST_F(ApplyHelper, SessionModeSwapsTheSessionCopyAndTheUsersOwn) {
    ASSERT_EQ(std::system(("cp '" VERSION_FIXTURE "' '" + dir_ / "users-copy" + "'").c_str()), 0);
    const std::string usersOld = ReadFile(dir_ / "users-copy");
    struct Case {
        const char* name;
        std::string program;
        int exitCode;
    };
    const Case table[] = {
        {"healthy", "new-good", kApplySucceeded},
        {"never healthy", "new-bad", kApplyRolledBack},
    };
    for (const Case& c : table) {
        // The healthy case leaves the new program here. Its markers are not cleared, so the second
        // case rolls back only if leftover markers do not count.
        ASSERT_EQ(std::system(("cp '" VERSION_FIXTURE "' '" + Program() + "'").c_str()), 0);
        StageProgram(c.program);
        calls_.clear();
        ApplyEnvironment env = Env();
        env.sessionCopyFolder = Target();
        env.sessionUserSid = [] { return std::string("S-1-22-1-1001"); };
        env.hostWindowProgram = [this] { return dir_ / "users-copy"; };
        // Setup takes the place of startService in this mode, so it is what writes the markers.
        env.runSessionSetup = [this](const std::string&, const std::string& sid) {
            calls_.push_back("setup " + sid);
            StartWhatIsInPlace();
            return true;
        };
        env.replaceUserCopy = [this](const std::string&, const std::string& copy, int) {
            calls_.push_back("replace");
            // The old copy is moved aside first, and nothing is written if that fails. The staged
            // file is read after the session copy was swapped, so that swap must leave it in
            // place.
            return rename(copy.c_str(), (copy + ".previous").c_str()) == 0 &&
                   WriteFile(copy, ReadFile(Staged()));
        };
        env.restoreUserCopy = [this](const std::string&, const std::string& copy) {
            calls_.push_back("restore");
            rename((copy + ".previous").c_str(), copy.c_str());
        };
        EXPECT_EQ(apply_update_main(Args("session"), env), c.exitCode) << c.name;
        if (c.exitCode == kApplySucceeded) {
            EXPECT_EQ(ReadFile(Program()), c.program);
            EXPECT_FALSE(Exists(Program() + ".previous"));
            EXPECT_EQ(calls_, (std::vector<std::string>{"stop MarluneSession",
                                                        "setup S-1-22-1-1001", "replace"}));
            EXPECT_EQ(ReadFile(dir_ / "users-copy"), c.program);
            // Puts the old copy back, since the next case compares with usersOld.
            rename((dir_ / "users-copy.previous").c_str(), (dir_ / "users-copy").c_str());
        } else {
            EXPECT_TRUE(ReadFile(Program()) == oldBytes_) << c.name;
            EXPECT_TRUE(ReadFile(dir_ / "users-copy") == usersOld) << c.name;
            // The service is stopped before the user's copy is restored, and setup runs again
            // last, once the old files are back.
            EXPECT_EQ(calls_, (std::vector<std::string>{
                                  "stop MarluneSession", "setup S-1-22-1-1001", "replace",
                                  "stop MarluneSession", "restore", "setup S-1-22-1-1001"}));
            EXPECT_EQ(BadList(), std::vector<std::string>{"2.0.0"});
        }
    }
    // Without a session user nothing is touched.
    ApplyEnvironment env = Env();
    env.sessionCopyFolder = Target();
    env.sessionUserSid = [] { return std::string(); };
    EXPECT_EQ(apply_update_main(Args("session"), env), kApplyRefused);
}

// The user's own copy is replaced acting as that user: the new file is the
// user's, in the user's folder, and the previous one comes back on request.
TEST(UserCopy, ReplacedAndRestoredAsTheUser) {
    const passwd* account = getpwnam("marlune-test");
    if (geteuid() != 0 || !account)
        GTEST_SKIP() << "needs root and the account marlune-test (scripts/setup)";
    TempDir dir;
    // The test account has to pass through this folder to reach its home.
    chmod(dir.path().c_str(), 0755);
    const std::string home = dir / "home";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(home + "/marlune", "old"));
    // Root created these files, so ownership is handed over last; the trailing colon also sets the
    // account's login group.
    ASSERT_EQ(std::system(("chown -R marlune-test: '" + home + "'").c_str()), 0);
    ASSERT_TRUE(WriteFile(dir / "staged", "new"));
    // The staged file is passed as an open descriptor, which stays the caller's to close.
    const int staged = open((dir / "staged").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(staged, 0);
    const ApplyEnvironment env = SystemApplyEnvironment();
    // The last part of the SID is the Unix user id, so uid 1001 gives S-1-22-1-1001.
    const std::string sid = "S-1-22-1-" + std::to_string(account->pw_uid);
    EXPECT_TRUE(env.replaceUserCopy(sid, home + "/marlune", staged));
    close(staged);
    EXPECT_EQ(ReadFile(home + "/marlune"), "new");
    struct stat st {};
    ASSERT_EQ(stat((home + "/marlune").c_str(), &st), 0);
    // The staged file is root's, so the owner shows that the new file was created as the user.
    EXPECT_EQ(st.st_uid, account->pw_uid);
    env.restoreUserCopy(sid, home + "/marlune");
    EXPECT_EQ(ReadFile(home + "/marlune"), "old");
    // A folder the user may not write stays as it is.
    const std::string locked = dir / "locked";
    // Root owns this folder with mode 0755: the account can enter it but cannot create or rename
    // files there.
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(locked + "/marlune", "root's"));
    const int again = open((dir / "staged").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(env.replaceUserCopy(sid, locked + "/marlune", again));
    close(again);
    EXPECT_EQ(ReadFile(locked + "/marlune"), "root's");
}

TEST(ApplyFiles, SwitchesAndPathRules) {
    // An unknown switch is skipped with its value, the last of two versions wins, and a switch
    // without a value reads as empty.
    const ApplySwitches s =
        ReadApplySwitches({"--apply-update", "--mode", "user", "--odd", "x", "--version", "1.0.0",
                           "--version", "2.0.0", "--staged"});
    EXPECT_EQ(s.mode, "user");
    EXPECT_EQ(s.version, "2.0.0");
    EXPECT_EQ(s.staged, "");
    EXPECT_TRUE(IsPathInside("/opt/Marlune/updates/x", "/opt/Marlune/updates"));
    EXPECT_TRUE(IsPathInside("/opt/Marlune/updates/x", "/opt/Marlune/updates/"));
    EXPECT_FALSE(IsPathInside("/opt/Marlune/Updates/x", "/opt/Marlune/updates"));
    // A shared prefix is not enough: the match must end at a path separator.
    EXPECT_FALSE(IsPathInside("/opt/Marlune/updatesx", "/opt/Marlune/updates"));
    EXPECT_FALSE(IsPathInside("/opt/Marlune/updates", "/opt/Marlune/updates"));
}

TEST(ApplyFiles, AFileThatCannotGoIsSetAside) {
    TempDir dir;
    // A folder with a file in it cannot be removed by a plain delete, which forces the rename.
    ASSERT_EQ(mkdir((dir / "p.previous").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(dir / "p.previous/held", "x"));
    RemoveOrSetAside(dir / "p.previous", 4242);
    EXPECT_FALSE(Exists(dir / "p.previous"));
    EXPECT_TRUE(Exists(dir / "p.previous.4242.old/held"));
    ASSERT_TRUE(WriteFile(dir / "f", "x"));
    RemoveOrSetAside(dir / "f", 1);
    EXPECT_FALSE(Exists(dir / "f"));
    // A file that can be deleted leaves no renamed copy.
    EXPECT_FALSE(Exists(dir / "f.1.old"));
}

}  // namespace
}  // namespace marlune

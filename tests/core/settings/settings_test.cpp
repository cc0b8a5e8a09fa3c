#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/identity/impersonation.h"
#include "tests/core/settings/settings_fixture.h"
#include "tests/testing/result_assertions.h"

namespace marlune {

using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

struct LoadCase {
    const char* name;
    std::string content;  // what settings.json holds; "<missing>" for no file
    bool seatDirectory;
    std::string expected;  // compact form of what loads
    friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

constexpr size_t kLimit = 0x1000000;

std::string Padded(size_t size) {
    std::string s = "{\"big\":1}";
    s.resize(size, ' ');
    return s;
}

class SettingsLoad : public SettingsFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, Table) {
    const LoadCase& c = GetParam();
    if (!LegacyUserSettingsPath().empty()) {
        WriteLegacy("{\"skippedUpdateVersion\":\"1.0\"}");
    }
    std::string path = MainPath();
    if (c.seatDirectory) {
        SetSettingsDirectory(dir_ / "seat");
        path = dir_ / "seat/settings.json";
    }
    fs::create_directories(fs::path(path).parent_path());
    if (c.content != "<missing>") {
        ASSERT_TRUE(WriteFile(path, c.content));
    }
    std::string expected = c.expected;
    if (expected == "<legacy>") {
        if (LegacyUserSettingsPath().empty())
            GTEST_SKIP() << "no per-user folder to fall back to";
        expected = "{\"skippedUpdateVersion\":\"1.0\"}";
    }
    EXPECT_EQ(Compact(LoadSettings()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsLoad,
    ::testing::Values(LoadCase{"Missing", "<missing>", false, "<legacy>"},
                      LoadCase{"Empty", "", false, "<legacy>"},
                      LoadCase{"OverLimit", Padded(kLimit + 1), false, "<legacy>"},
                      LoadCase{"AtLimit", Padded(kLimit), false, "{\"big\":1}"},
                      LoadCase{"Array", "[1,2]", false, "{}"},
                      LoadCase{"Invalid", "{\"a\":", false, "{}"},
                      LoadCase{"Object", "{\"a\":1}", false, "{\"a\":1}"},
                      LoadCase{"SeatMissing", "<missing>", true, "{}"},
                      LoadCase{"SeatEmpty", "", true, "{}"},
                      LoadCase{"SeatOverLimit", Padded(kLimit + 1), true, "{}"},
                      LoadCase{"SeatArray", "[]", true, "{}"},
                      LoadCase{"SeatObject", "{\"s\":\"x\"}", true, "{\"s\":\"x\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

using SettingsStore = SettingsFixture;

TEST_F(SettingsStore, SaveKeepsOtherKeysAndWritesIndentedWithNewline) {
    fs::create_directories(dir_ / "programdata/Marlune");
    ASSERT_TRUE(WriteFile(MainPath(), "{\"keep\":\"me\",\"n\":1}"));
    ASSERT_TRUE(testing_support::Succeeded(SaveSettings(SetKey("added", 2))));
    EXPECT_EQ(ReadFile(MainPath()), "{\n  \"keep\": \"me\",\n  \"n\": 1,\n  \"added\": 2\n}\n");
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(dir_ / "programdata/Marlune")) {
        EXPECT_EQ(e.path().filename(), "settings.json");
    }
}

TEST_F(SettingsStore, FirstSaveMigratesTheLegacyFileAndLeavesIt) {
    if (LegacyUserSettingsPath().empty())
        GTEST_SKIP() << "no per-user folder";
    WriteLegacy("{\"updateChannel\":\"beta\"}");
    ASSERT_TRUE(SaveSettings(SetKey("new", 2)));
    EXPECT_EQ(Compact(ParseJson(ReadFile(MainPath()))), "{\"updateChannel\":\"beta\",\"new\":2}");
    EXPECT_EQ(ReadFile(LegacyUserSettingsPath()), "{\"updateChannel\":\"beta\"}");
}

TEST_F(SettingsStore, SeatDirectoryHoldsBothFilesAndMachineSettingsStayPut) {
    fs::create_directories(dir_ / "programdata/Marlune");
    ASSERT_TRUE(WriteFile(MainPath(), "{\"sessions\":\"on\"}"));
    SetSettingsDirectory(dir_ / "seat");
    ASSERT_TRUE(SaveSettings(SetKey("a", 1)));
    ASSERT_TRUE(SaveSessionsFile(SetKey("b", 2)));
    EXPECT_EQ(Compact(ParseJson(ReadFile(dir_ / "seat/settings.json"))), "{\"a\":1}");
    EXPECT_EQ(Compact(LoadSessionsFile()), "{\"b\":2}");
    EXPECT_EQ(Compact(LoadMachineSettings()), "{\"sessions\":\"on\"}");
    EXPECT_EQ(ReadFile(MainPath()), "{\"sessions\":\"on\"}");
}

TEST_F(SettingsStore, EmptyTargetIsRefused) {
    EXPECT_TRUE(testing_support::FailedWith(WriteJsonFileAtomic("", false, SetKey("x", 1)),
                                            "Could not resolve settings directory"));
}

TEST_F(SettingsStore, ParentThatIsAFileFailsToWrite) {
    fs::create_directories(dir_ / "programdata");
    ASSERT_TRUE(WriteFile(dir_ / "programdata/Marlune", "not a folder"));
    EXPECT_TRUE(
        testing_support::FailedWith(SaveSettings(SetKey("x", 1)), "Could not write settings file"));
    EXPECT_EQ(ReadFile(dir_ / "programdata/Marlune"), "not a folder");
}

TEST_F(SettingsStore, ExistingButUnreadableFileFailsTheSaveAndSurvives) {
    // A directory in the file's place cannot be read as settings either.
    fs::create_directories(MainPath());
    EXPECT_TRUE(
        testing_support::FailedWith(SaveSettings(SetKey("x", 1)), "Could not read settings file"));
    EXPECT_TRUE(fs::is_directory(MainPath()));
}

// A pipe where a settings file should be must neither hold the host (an
// open of a pipe without a writer waits forever) nor be saved over.
struct PipeCase {
    const char* name;
    bool legacy;            // the pipe stands for the legacy per-user file
    bool saves;             // whether a save then succeeds
    const char* afterSave;  // what settings.json holds afterwards
};

class SettingsPipe : public SettingsFixture, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(SettingsPipe, IsNeitherWaitedForNorReplaced) {
    const PipeCase& c = GetParam();
    std::string pipe = MainPath();
    if (c.legacy) {
        pipe = LegacyUserSettingsPath();
        if (pipe.empty())
            GTEST_SKIP() << "no per-user folder to fall back to";
        WriteLegacy("{}");
        fs::remove(pipe);
    }
    fs::create_directories(fs::path(pipe).parent_path());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    if (c.legacy && geteuid() == 0 && user_) {
        ASSERT_EQ(chown(pipe.c_str(), user_->uid, user_->gid), 0);
    }
    EXPECT_EQ(Compact(LoadSettings()), "{}");
    const platform::Result<void> saved = SaveSettings(SetKey("x", 1));
    EXPECT_EQ(saved.ok(), c.saves) << saved.error();
    if (!c.saves) {
        EXPECT_EQ(saved.error(), "Could not read settings file");
    } else {
        EXPECT_EQ(Compact(LoadSettings()), c.afterSave);
    }
    struct stat st {};
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsPipe,
                         ::testing::Values(PipeCase{"MainFile", false, false, ""},
                                           PipeCase{"LegacyFile", true, true, "{\"x\":1}"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsStore, FileTheHostMayNotReadIsNeverOverwritten) {
    const std::string secret = "{\"password\":\"kept\",\"bridge\":{\"deviceKey\":\"k\"}}";
    fs::create_directories(dir_ / "programdata/Marlune");
    ASSERT_TRUE(WriteFile(MainPath(), secret));
    ASSERT_EQ(chmod(MainPath().c_str(), 0), 0);
    platform::Result<void> saved;
    if (geteuid() == 0) {
        if (!user_)
            GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
        // A user's host in a folder it may write but a file it may not read.
        const std::string dir = dir_ / "programdata/Marlune";
        ASSERT_EQ(chmod((dir_ / "programdata").c_str(), 0755), 0);
        ASSERT_EQ(chown(dir.c_str(), user_->uid, user_->gid), 0);
        SetSettingsDirectory(dir);  // keep the store from re-sharing the folder
        platform::ScopedImpersonation as(*user_);
        ASSERT_TRUE(as.impersonating());
        saved = SaveSettings(SetKey("x", 1));
    } else {
        saved = SaveSettings(SetKey("x", 1));
    }
    EXPECT_TRUE(testing_support::FailedWith(saved, "Could not read settings file"));
    chmod(MainPath().c_str(), 0600);
    EXPECT_EQ(ReadFile(MainPath()), secret);
}

TEST_F(SettingsStore, FailedRenameReportsItAndLeavesFileAndFolderAsTheyWere) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own a file the host may read but not replace";
    if (!user_)
        GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
    // In a sticky folder another account's file can be read, and a new file
    // written beside it, but the new one cannot be renamed over it.
    const std::string dir = dir_ / "programdata/Marlune";
    fs::create_directories(dir);
    ASSERT_EQ(chmod((dir_ / "programdata").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    ASSERT_TRUE(WriteFile(MainPath(), "{\"keep\":1}"));
    ASSERT_EQ(chmod(MainPath().c_str(), 0644), 0);
    SetSettingsDirectory(dir);
    platform::Result<void> saved;
    {
        platform::ScopedImpersonation as(*user_);
        ASSERT_TRUE(as.impersonating());
        saved = SaveSettings(SetKey("x", 1));
    }
    EXPECT_TRUE(testing_support::FailedWith(saved, "Could not replace settings file"));
    EXPECT_EQ(ReadFile(MainPath()), "{\"keep\":1}");
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename(), "settings.json");
    }
}

TEST_F(SettingsStore, LinkedSettingsFolderIsRefused) {
    const std::string elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(chmod(elsewhere.c_str(), 0755), 0);
    fs::create_directories(dir_ / "programdata");
    ASSERT_EQ(symlink(elsewhere.c_str(), (dir_ / "programdata/Marlune").c_str()), 0);
    EXPECT_TRUE(testing_support::FailedWith(SaveSettings(SetKey("x", 1)),
                                            "Could not resolve settings directory"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    struct stat st {};
    ASSERT_EQ(stat(elsewhere.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(SettingsStore, LinkedSettingsFileIsNotFollowed) {
    const std::string target = dir_ / "target.json";
    ASSERT_TRUE(WriteFile(target, "{\"foreign\":1}"));
    fs::create_directories(dir_ / "programdata/Marlune");
    ASSERT_EQ(symlink(target.c_str(), MainPath().c_str()), 0);
    EXPECT_EQ(Compact(LoadSettings()), "{}");
    EXPECT_TRUE(
        testing_support::FailedWith(SaveSettings(SetKey("x", 1)), "Could not read settings file"));
    EXPECT_EQ(ReadFile(target), "{\"foreign\":1}");
}

TEST_F(SettingsStore, FolderAndFilesAreClosedToOtherAccounts) {
    ASSERT_TRUE(SaveSettings(SetKey("pin", 123456)));
    const std::string dir = dir_ / "programdata/Marlune";
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07, 0u) << std::oct << st.st_mode;
    ASSERT_EQ(stat(MainPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07, 0u) << std::oct << st.st_mode;
    if (geteuid() != 0)
        return;

    auto group = getgrnam("marlune");
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    if (group) {
        // Shared with the users' hosts through the group, and only that.
        EXPECT_EQ(st.st_gid, group->gr_gid);
        EXPECT_EQ(st.st_mode & 07777, 02770u);
    } else {
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // Root re-applies the folder's permissions on every save.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_TRUE(SaveSettings(SetKey("again", 1)));
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07, 0u);

    if (!user_)
        GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
    platform::ScopedImpersonation as(*user_);
    ASSERT_TRUE(as.impersonating());
    int fd = open(MainPath().c_str(), O_RDONLY);
    EXPECT_LT(fd, 0) << "another local account could read the settings";
    if (fd >= 0)
        close(fd);
}

// What the host of another account makes of the machine-wide folder, found
// in a child process running as that account: its load, its save and the
// save's error, one line.
std::string HostOfAccount(const platform::UserAccount& account) {
    int p[2];
    if (pipe(p) != 0)
        return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        // The groups are the account's own, as a login gives them.
        if (initgroups(account.name.c_str(), account.gid) != 0 || setgid(account.gid) != 0 ||
            setuid(account.uid) != 0)
            _exit(2);
        const platform::Result<void> saved =
            SaveSettings([](JsonValue& s) { JsonSetInt(s, "child", JsonGetInt(s, "pin", -1)); });
        const std::string line = "pin=" + std::to_string(JsonGetInt(LoadSettings(), "pin", -1)) +
                                 " saved=" + (saved ? "yes" : "no") + " error=" + saved.error();
        _exit(write(p[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 3);
    }
    close(p[1]);
    std::string line;
    char buf[256];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        line.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        line += " (child status " + std::to_string(status) + ")";
    return line;
}

// The root host shares the machine-wide folder with the marlune group: the
// host of a member reads and saves there; any other account's host can do
// neither, and its failed save leaves the file as it was.
TEST_F(SettingsStore, MachineFolderIsSharedWithTheGroupAndNobodyElse) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, which shares the folder";
    auto group = platform::LookupGroup("marlune");
    auto member = platform::LookupUserByName("marlune-test-member");
    if (!group || !member || !user_)
        GTEST_SKIP() << "group marlune or its test users missing (made by scripts/setup)";
    ASSERT_TRUE(SaveSettings(SetKey("pin", 123456)));
    const std::string dir = dir_ / "programdata/Marlune";

    struct Case {
        const platform::UserAccount& account;
        const char* host;   // what its host reports
        const char* after;  // what settings.json then holds
    };
    const Case cases[] = {
        {*user_, "pin=-1 saved=no error=Could not read settings file", "{\"pin\":123456}"},
        {*member, "pin=123456 saved=yes error=", "{\"pin\":123456,\"child\":123456}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account.name);
        EXPECT_EQ(HostOfAccount(c.account), c.host);
        EXPECT_EQ(Compact(LoadSettings()), c.after);
        struct stat st {};
        ASSERT_EQ(stat(MainPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, *group);
        EXPECT_EQ(st.st_mode & 07777, 0660u) << std::oct << st.st_mode;
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 02770u) << std::oct << st.st_mode;
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename(), "settings.json");
    }
    // The file the member's host wrote is the root host's to save over.
    ASSERT_TRUE(SaveSettings(SetKey("root", 1)));
    EXPECT_EQ(Compact(LoadSettings()), "{\"pin\":123456,\"child\":123456,\"root\":1}");
}

TEST_F(SettingsStore, EightThreadsSavingTheirOwnKeysLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kKeys = 25;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kKeys; ++i) {
                const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
                if (!SaveSettings(SetKey(key, i)))
                    failures++;
                LoadSettings();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    JsonValue s = LoadSettings();
    EXPECT_EQ(JsonElementCount(s), static_cast<size_t>(kThreads * kKeys));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeys; ++i) {
            const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
            EXPECT_EQ(JsonGetInt(s, key.c_str(), -1), i) << key;
        }
    }
}

}  // namespace

}  // namespace marlune

/*
 * Applies preferences given as JSON on a pretend machine under a temporary folder, then looks at
 * what reached the registry hive and settings.json. The login item goes to a hive, which for a
 * root host acting for a session user is that user's and not its own; the skipped update version
 * goes to the machine's settings file. Tests that depend on this split skip themselves unless they
 * run as root with the test user present. The last test stands apart and checks device names and
 * kinds without the fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/prefs/device_identity.h"
#include "core/prefs/preferences.h"
#include "core/settings/settings_store.h"
#include "platform/folders/known_folders.h"
#include "platform/registry/registry_store.h"
#include "tests/fakes/fake_session_provider.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_machine.h"

namespace marlune {

using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

platform::Result<void> Apply(const char* json) {
    JsonValue v = ParseJson(json);
    return ApplyPreferences(v);
}

class PreferencesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Mode 0755 here and on localappdata lets the session user, a different account when the
        // test runs as root, pass through to its own folder.
        chmod(dir_.path().c_str(), 0755);
        fs::create_directories(dir_ / "localappdata");
        chmod((dir_ / "localappdata").c_str(), 0755);
        // The process sits in session 3 and no session is the console. user_ stays empty when the
        // machine has no such user, so a test must check it before using it.
        user_ = testing_support::UseTestMachine(dir_.path(), 3, platform::kNoSession).user;
        if (user_) {
            // The user's own data folder, as their home would hold it.
            const std::string home = dir_ / ("localappdata/" + user_->name);
            fs::create_directories(home);
            chown(home.c_str(), user_->uid, user_->gid);
        }
    }
    void TearDown() override { testing_support::LeaveTestMachine(); }
    // The hive a root host acting for the session user writes to.
    std::string UserHive() const {
        // Reads user_ without a check, so call it only after the test has made sure there is a
        // user.
        return dir_ / ("localappdata/" + user_->name + "/marlune/registry/user.reg");
    }
    std::string OwnHive() const { return dir_ / "localappdata/marlune/registry/user.reg"; }
    // Follows the same choice as the code under test: the session user's store for root with a
    // user, otherwise the store of the account that runs the test. A test that goes through Hive()
    // therefore works both ways.
    platform::RegistryStore Hive() const {
        if (geteuid() == 0 && user_)
            return platform::RegistryStore::ForUser(&*user_);
        return platform::RegistryStore::ForUser(nullptr);
    }

    TempDir dir_;
    std::optional<platform::UserAccount> user_;
};

TEST_F(PreferencesTest, RootHostWritesTheLoginItemIntoTheSessionUsersStore) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (the machine-wide host)";
    if (!user_)
        GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
    JsonValue on = ParseJson("{\"launchAtLogin\":true}");
    ASSERT_TRUE(testing_support::Succeeded(ApplyPreferences(on)));
    EXPECT_TRUE(LaunchAtLoginEnabled());
    EXPECT_EQ(ReadLoginItem(), "\"" + own_exe_path() + "\" --tray");
    struct stat st {};
    ASSERT_EQ(stat(UserHive().c_str(), &st), 0);
    // The process that wrote the file is root, yet the hive must belong to the user.
    EXPECT_EQ(st.st_uid, user_->uid);
    EXPECT_FALSE(fs::exists(OwnHive())) << "written into the root host's own store";
    uint32_t marker = 0;
    EXPECT_EQ(Hive().GetDword(kProductKey, kConfiguredLoginItemValue, marker),
              platform::kRegistryOk);
    EXPECT_EQ(marker, 1u);
}

// The table writes the Run entry straight into the hive, past ApplyPreferences, so it can hold
// commands this program would not store itself. Only letter case may differ: one more argument or
// another program counts as not enabled.
TEST_F(PreferencesTest, EnabledComparesTheCommandIgnoringCase) {
    const std::string command = LoginCommand();
    ASSERT_FALSE(command.empty());
    std::string upper = command;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string stored;
        bool enabled;
    } cases[] = {
        {command, true},
        {upper, true},
        {command + " --verbose", false},
        {"\"/usr/bin/other\" --tray", false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Hive().SetString(kRunKey, kRunValueName, c.stored), platform::kRegistryOk);
        EXPECT_EQ(LaunchAtLoginEnabled(), c.enabled) << c.stored;
    }
}

TEST_F(PreferencesTest, DisablingWithoutAnEntrySucceedsAndMarksConfigured) {
    JsonValue off = ParseJson("{\"launchAtLogin\":false}");
    EXPECT_TRUE(testing_support::Succeeded(ApplyPreferences(off)));
    EXPECT_FALSE(LaunchAtLoginEnabled());
    uint32_t marker = 0;
    EXPECT_EQ(Hive().GetDword(kProductKey, kConfiguredLoginItemValue, marker),
              platform::kRegistryOk);
    // The marker is 1 after switching off as well as after switching on: it records that the
    // setting was applied, not that login startup is on.
    EXPECT_EQ(marker, 1u);
    // Enabling then disabling removes the entry again.
    JsonValue on = ParseJson("{\"launchAtLogin\":true}");
    ASSERT_TRUE(testing_support::Succeeded(ApplyPreferences(on)));
    ASSERT_TRUE(testing_support::Succeeded(ApplyPreferences(off)));
    EXPECT_EQ(ReadLoginItem(), "");
}

// A hive that cannot be parsed must not be taken for one without the entry:
// the Run entry may still be in it, so disabling fails and says so, and the
// damaged file is left as it was rather than rewritten without its values.
TEST_F(PreferencesTest, DisablingInADamagedHiveFailsAndLeavesItUntouched) {
    // The first text lacks the header line of a hive. The second has it, but its Run record breaks
    // off after the type, with no value and no line end.
    const char* damages[] = {
        "not a hive\n",
        "marlune-registry 1\nSoftware\\Microsoft\\Windows\\CurrentVersion\\Run\tMarlune\tsz",
    };
    for (const char* damage : damages) {
        SCOPED_TRACE(damage);
        // A real write first, so the hive's folders are made as the store makes them.
        ASSERT_EQ(Hive().SetDword(kProductKey, "Other", 1), platform::kRegistryOk);
        ASSERT_TRUE(testing_support::WriteFile(Hive().path(), damage));
        JsonValue off = ParseJson("{\"launchAtLogin\":false}");
        EXPECT_TRUE(
            testing_support::FailedWith(ApplyPreferences(off), "Could not disable login startup"));
        EXPECT_EQ(ReadFile(Hive().path()), damage);
        // Without this the SetDword at the top of the next round would meet the damaged file
        // instead of starting a new hive.
        fs::remove(Hive().path());
    }
}

TEST_F(PreferencesTest, SkippedVersionIsStoredAndRemoved) {
    ASSERT_TRUE(testing_support::Succeeded(Apply("{\"skippedUpdateVersion\":\"2.4.1\"}")));
    EXPECT_EQ(SkippedUpdateVersion(), "2.4.1");
    ASSERT_TRUE(testing_support::Succeeded(Apply("{\"skippedUpdateVersion\":\"\"}")));
    EXPECT_EQ(SkippedUpdateVersion(), "");
    // An empty version removes the key instead of storing an empty string, so the file goes back
    // to an empty object.
    EXPECT_EQ(ReadFile(dir_ / "programdata/Marlune/settings.json"), "{}\n");
    // Other kinds are ignored.
    EXPECT_TRUE(Apply("{\"skippedUpdateVersion\":3,\"launchAtLogin\":1}"));
    // A number where a string or a boolean belongs neither fails the call nor changes what is
    // stored.
    EXPECT_EQ(SkippedUpdateVersion(), "");
}

// Root could write into the folder whatever its owner, so the failure also shows that the hive is
// written with the user's rights. Both preferences come in one call, and when the login item
// cannot be saved the version must stay at 1.0 instead of moving to 2.0.
TEST_F(PreferencesTest, StoreThatCannotBeWrittenFailsAndLeavesTheVersionAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a store the user cannot write";
    if (!user_)
        GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
    ASSERT_TRUE(Apply("{\"skippedUpdateVersion\":\"1.0\"}"));
    const std::string home = dir_ / ("localappdata/" + user_->name);
    ASSERT_EQ(chown(home.c_str(), 0, 0), 0);  // the user may no longer create anything there
    JsonValue both = ParseJson("{\"launchAtLogin\":true,\"skippedUpdateVersion\":\"2.0\"}");
    EXPECT_TRUE(
        testing_support::FailedWith(ApplyPreferences(both), "Failed to save user preference"));
    EXPECT_EQ(SkippedUpdateVersion(), "1.0");
}

TEST(DeviceIdentity, NamesAndKinds) {
    // The first name wins, the second is used when the first is empty, and a fixed text stands in
    // when both are.
    EXPECT_EQ(ComputerDisplayNameFrom("desk-7", "DESK7"), "desk-7");
    EXPECT_EQ(ComputerDisplayNameFrom("", "DESK7"), "DESK7");
    EXPECT_EQ(ComputerDisplayNameFrom("", ""), "This PC");
    EXPECT_FALSE(computer_display_name().empty());
    for (int laptop : {8, 9, 10, 14, 30, 31, 32})
        EXPECT_EQ(DeviceKindForChassis(laptop), "laptop");
    for (int desk : {0, 1, 3, 4, 7, 13, 17, 35})
        EXPECT_EQ(DeviceKindForChassis(desk), "desktop");
    // The real machine decides this value, so the test can only check that it is one of the two
    // kinds.
    const std::string kind = device_kind();
    EXPECT_TRUE(kind == "laptop" || kind == "desktop");
    const std::string exe = own_exe_path();
    // Tied to the name of the test binary: renaming the build target breaks this line.
    EXPECT_EQ(fs::path(exe).filename(), "core_prefs_test");
}

}  // namespace

}  // namespace marlune

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/registry/registry_store.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

using platform::RegistryStore;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class RegistryTest : public ::testing::Test {
  protected:
    std::string Path() const { return dir_ / "hive/user.reg"; }
    RegistryStore Store() const { return RegistryStore(Path(), std::nullopt); }
    TempDir dir_;
};

TEST_F(RegistryTest, ValuesRoundTripAcrossInstances) {
    const std::string tricky = "tab\there\nnew line \\ back\rslash";
    ASSERT_EQ(Store().SetString("Software\\A", "Text", tricky), platform::kRegistryOk);
    ASSERT_EQ(Store().SetDword("Software\\A", "Number", 4294967295u), platform::kRegistryOk);
    ASSERT_EQ(Store().SetString("Software\\B", "Text", "other"), platform::kRegistryOk);
    const std::string bytes("\x00\xff\n\t\x30", 5);
    ASSERT_EQ(Store().SetBinary("Software\\A", "Bytes", bytes), platform::kRegistryOk);
    std::string s;
    uint32_t n = 0;
    RegistryStore again(Path(), std::nullopt);
    EXPECT_EQ(again.GetString("Software\\A", "Text", s), platform::kRegistryOk);
    EXPECT_EQ(s, tricky);
    EXPECT_EQ(again.GetDword("Software\\A", "Number", n), platform::kRegistryOk);
    EXPECT_EQ(n, 4294967295u);
    EXPECT_EQ(again.GetString("Software\\B", "Text", s), platform::kRegistryOk);
    EXPECT_EQ(s, "other");
    EXPECT_EQ(again.GetBinary("Software\\A", "Bytes", s), platform::kRegistryOk);
    EXPECT_EQ(s, bytes);
    EXPECT_EQ(again.GetString("Software\\A", "Bytes", s), platform::kRegistryWrongType);
    struct stat st {};
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(RegistryTest, KeysAndNamesIgnoreCaseAndSeparatorForms) {
    ASSERT_EQ(Store().SetString("Software\\Microsoft\\Run", "Marlune", "one"),
              platform::kRegistryOk);
    std::string s;
    EXPECT_EQ(Store().GetString("software/microsoft/run/", "MARLUNE", s), platform::kRegistryOk);
    EXPECT_EQ(s, "one");
    // Setting through another spelling replaces the one value.
    ASSERT_EQ(Store().SetString("\\SOFTWARE\\\\Microsoft\\Run", "marlune", "two"),
              platform::kRegistryOk);
    EXPECT_EQ(Store().GetString("Software\\Microsoft\\Run", "Marlune", s), platform::kRegistryOk);
    EXPECT_EQ(s, "two");
    EXPECT_EQ(Store().DeleteValue("software\\microsoft\\run", "MARLUNE"), platform::kRegistryOk);
    EXPECT_EQ(Store().GetString("Software\\Microsoft\\Run", "Marlune", s),
              platform::kRegistryNotFound);
}

TEST_F(RegistryTest, MissingWrongTypeAndDeleteResults) {
    std::string s;
    uint32_t n = 0;
    EXPECT_EQ(Store().GetString("K", "V", s), platform::kRegistryNotFound);  // no hive yet
    EXPECT_EQ(Store().DeleteValue("K", "V"), platform::kRegistryNotFound);
    ASSERT_EQ(Store().SetDword("K", "V", 7), platform::kRegistryOk);
    EXPECT_EQ(Store().GetString("K", "V", s), platform::kRegistryWrongType);
    ASSERT_EQ(Store().SetString("K", "V", "now text"), platform::kRegistryOk);
    EXPECT_EQ(Store().GetDword("K", "V", n), platform::kRegistryWrongType);
    EXPECT_EQ(RegistryStore("", std::nullopt).SetString("K", "V", "x"), platform::kRegistryNoPath);
}

TEST_F(RegistryTest, KeyTreeGoesWithItsSubKeysOnly) {
    Store().SetString("Software\\Marlune", "A", "1");
    Store().SetString("Software\\Marlune\\Sub\\Deeper", "B", "2");
    Store().SetString("Software\\MarluneOther", "C", "3");
    EXPECT_EQ(Store().DeleteKeyTree("software/marlune"), platform::kRegistryOk);
    std::string s;
    EXPECT_EQ(Store().GetString("Software\\Marlune", "A", s), platform::kRegistryNotFound);
    EXPECT_EQ(Store().GetString("Software\\Marlune\\Sub\\Deeper", "B", s),
              platform::kRegistryNotFound);
    EXPECT_EQ(Store().GetString("Software\\MarluneOther", "C", s), platform::kRegistryOk);
    EXPECT_EQ(Store().DeleteKeyTree("Software\\Marlune"), platform::kRegistryNotFound);
}

TEST_F(RegistryTest, DamagedHiveIsReportedAndNeverOverwritten) {
    ASSERT_EQ(Store().SetString("K", "V", "x"), platform::kRegistryOk);
    for (const std::string& damage :
         {std::string("garbage\n"), std::string("marlune-registry 1\nK\tV\n"),
          std::string("marlune-registry 1\nK\tV\tsz\tbad\\q\n"),
          std::string("marlune-registry 1\nK\tV\tqword\t1\n")}) {
        ASSERT_TRUE(WriteFile(Path(), damage));
        std::string s;
        EXPECT_EQ(Store().GetString("K", "V", s), platform::kRegistryBadHive) << damage;
        EXPECT_EQ(Store().SetString("K", "W", "y"), platform::kRegistryBadHive) << damage;
        EXPECT_EQ(ReadFile(Path()), damage);
    }
}

TEST_F(RegistryTest, HiveThatIsNoPlainFileIsRefusedWithoutWaiting) {
    // A pipe would hold a reader's open forever; a folder cannot be read.
    struct Case {
        const char* name;
        int (*make)(const char* path);
    };
    const Case cases[] = {
        {"pipe", [](const char* p) { return mkfifo(p, 0600); }},
        {"folder", [](const char* p) { return mkdir(p, 0700); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Path());
        std::filesystem::create_directories(dir_ / "hive");
        ASSERT_EQ(c.make(Path().c_str()), 0);
        std::string s;
        EXPECT_EQ(Store().GetString("Software\\A", "Text", s), platform::kRegistryAccessDenied);
        EXPECT_EQ(Store().SetString("Software\\A", "Text", "x"), platform::kRegistryAccessDenied);
        struct stat st {};
        ASSERT_EQ(lstat(Path().c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
}

TEST_F(RegistryTest, ConcurrentWritersKeepEveryValue) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 20; ++i) {
                Store().SetDword("K", "v" + std::to_string(t) + "_" + std::to_string(i), i);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 20; ++i) {
            uint32_t n = 99;
            EXPECT_EQ(Store().GetDword("K", "v" + std::to_string(t) + "_" + std::to_string(i), n),
                      platform::kRegistryOk);
            EXPECT_EQ(n, static_cast<uint32_t>(i));
        }
    }
}

TEST_F(RegistryTest, RootActingForAUserWritesAsThatUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    auto user = platform::LookupUserByName("marlune-test");
    if (!user)
        GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
    chmod(dir_.path().c_str(), 0755);
    const std::string home = dir_ / "home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(chown(home.c_str(), user->uid, user->gid), 0);
    RegistryStore store(home + "/reg/user.reg", *user);
    ASSERT_EQ(store.SetString("K", "V", "mine"), platform::kRegistryOk);
    struct stat st {};
    ASSERT_EQ(stat((home + "/reg/user.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user->uid);
    ASSERT_EQ(stat((home + "/reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user->uid);
    // A place the user may not write is refused even though root could.
    RegistryStore denied(dir_ / "rootonly/user.reg", *user);
    ASSERT_EQ(mkdir((dir_ / "rootonly").c_str(), 0755), 0);
    EXPECT_NE(denied.SetString("K", "V", "x"), platform::kRegistryOk);
}

// A write that would make the hive larger than a read accepts is refused,
// and the hive stays readable and writable.
TEST_F(RegistryTest, HiveNeverGrowsPastWhatIsRead) {
    ASSERT_EQ(Store().SetString("Software\\A", "Keep", "kept"), platform::kRegistryOk);
    const std::string before = ReadFile(Path());
    const std::string big(16u << 20, 'x');
    EXPECT_EQ(Store().SetString("Software\\A", "Big", big), platform::kRegistryHiveFull);
    EXPECT_EQ(ReadFile(Path()), before);
    std::string s;
    EXPECT_EQ(Store().GetString("Software\\A", "Keep", s), platform::kRegistryOk);
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(Store().SetDword("Software\\A", "After", 1), platform::kRegistryOk);
    // A hive of exactly the limit still fits. Its line: the key (with its
    // backslash escaped), name, type and data, separated by tabs.
    const size_t room =
        (16u << 20) - ReadFile(Path()).size() - std::string("Software\\\\A\tFit\tsz\t\n").size();
    EXPECT_EQ(Store().SetString("Software\\A", "Fit", std::string(room, 'y')),
              platform::kRegistryOk);
    EXPECT_EQ(ReadFile(Path()).size(), 16u << 20);
    EXPECT_EQ(Store().GetString("Software\\A", "Keep", s), platform::kRegistryOk);
}

}  // namespace

}  // namespace marlune

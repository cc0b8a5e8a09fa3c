// The driver's settings file, byte for byte, and the folder it lives in.

#include "displays/vdd_settings.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

class VddSettings : public ::testing::Test {
  protected:
    void SetUp() override { SetVddSettingsFolderForTesting(folder_); }
    void TearDown() override { SetVddSettingsFolderForTesting(""); }
    std::string Denied() const {
        return "Cannot write " + folder_ + "/vdd_settings.xml (permission denied)";
    }
    TempDir dir_;
    const std::string folder_ = dir_ / "VirtualDisplayDriver";
};

TEST_F(VddSettings, FileMatchesTheFixtureAndIsWellFormed) {
    const std::string fixture = ReadFile(std::string(MARLUNE_SOURCE_DIR) +
                                         "/tests/displays/fixtures/vdd_settings_1000x700.xml");
    ASSERT_FALSE(fixture.empty());
    // A leftover temporary file does not stand in the way.
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(folder_ + "/vdd_settings.xml.tmp", "old"));
    const platform::Result<void> written = write_vdd_settings(1, 1000, 700);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(ReadFile(VddSettingsFilePath()), fixture);
    EXPECT_NE(access((folder_ + "/vdd_settings.xml.tmp").c_str(), F_OK), 0);
    EXPECT_EQ(std::system(("xmllint --noout " + VddSettingsFilePath()).c_str()), 0);
}

TEST_F(VddSettings, CountIsClampedAndASmallRequestIsNotListed) {
    struct Case {
        int count, width, height;
        const char* countLine;
        bool listed;
    } cases[] = {{5, 1920, 1080, "    <count>4</count>\n", true},
                 {-1, 640, 480, "    <count>0</count>\n", true},
                 {0, 639, 1080, "    <count>0</count>\n", false},
                 {1, 1920, 479, "    <count>1</count>\n", false}};
    for (const auto& c : cases) {
        const std::string text = ComposeVddSettings(c.count, c.width, c.height);
        EXPECT_NE(text.find(c.countLine), std::string::npos) << c.count;
        const std::string first = "  <resolutions>\n    <resolution><width>" +
                                  std::to_string(c.width) + "</width><height>" +
                                  std::to_string(c.height) + "</height>";
        EXPECT_EQ(text.find(first) != std::string::npos, c.listed) << c.width << "x" << c.height;
    }
}

TEST_F(VddSettings, ALinkOrAnotherAccountsFolderIsRefused) {
    const std::string elsewhere = dir_ / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), folder_.c_str()), 0);
    const platform::Result<void> refused = write_vdd_settings(1, 1920, 1080);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(), Denied());
    EXPECT_NE(access((elsewhere + "/vdd_settings.xml").c_str(), F_OK), 0);
    ASSERT_EQ(unlink(folder_.c_str()), 0);

    if (geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another account needs root";
    ASSERT_EQ(mkdir(folder_.c_str(), 0777), 0);
    ASSERT_EQ(chown(folder_.c_str(), 4242, 4242), 0);
    const platform::Result<void> foreign = write_vdd_settings(1, 1920, 1080);
    EXPECT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), Denied());
    EXPECT_NE(access(VddSettingsFilePath().c_str(), F_OK), 0);
}

TEST_F(VddSettings, FolderIsMadeForRootAndSharedWithUsers) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ASSERT_TRUE(EnsureVddSettingsFolder());
    GrantUsersModifyOnVddSettingsFolder();
    struct stat st {};
    ASSERT_EQ(lstat(folder_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    const group* users = getgrnam("users");
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(st.st_gid, users->gr_gid);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
}

TEST(VddPipeMessage, Utf16LittleEndianWithItsNul) {
    EXPECT_EQ(VddPipeMessage("RELOAD_DRIVER"),
              std::string("R\0E\0L\0O\0A\0D\0_\0D\0R\0I\0V\0E\0R\0\0\0", 28));
    EXPECT_EQ(VddPipeMessage(""), std::string("\0\0", 2));
}

}  // namespace
}  // namespace marlune

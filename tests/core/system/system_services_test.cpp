#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/system/system_services.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

namespace {

TEST(FileOperations, LinksFilesAndFolders) {
    testing_support::TempDir dir;
    const std::string file = dir / "f";
    const std::string full = dir / "full";
    const std::string empty = dir / "empty";
    const std::string link = dir / "link";
    ASSERT_TRUE(testing_support::WriteFile(file, "x"));
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
    ASSERT_TRUE(testing_support::WriteFile(full + "/inner", "y"));
    ASSERT_EQ(symlink(full.c_str(), link.c_str()), 0);

    EXPECT_TRUE(IsReparsePoint(link));
    EXPECT_FALSE(IsReparsePoint(full));
    EXPECT_FALSE(IsReparsePoint(dir / "missing"));
    EXPECT_FALSE(IsReparsePoint(""));

    EXPECT_FALSE(DeletePath(""));
    EXPECT_FALSE(DeletePath(dir / "missing"));
    EXPECT_FALSE(DeletePath(full));  // not empty
    EXPECT_TRUE(DeletePath(link));   // the link, not its target
    EXPECT_TRUE(std::filesystem::exists(full + "/inner"));
    EXPECT_TRUE(DeletePath(empty));
    EXPECT_TRUE(DeletePath(file));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(TokenIsLocalSystem(), geteuid() == 0);
}

}  // namespace

}  // namespace marlune

#include "core/filesystem/file_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(FileHelpers, Predicates) {
    TempDir t;
    ASSERT_TRUE(WriteFile(t / "f", "x"));
    fs::create_directory(t / "d");
    fs::create_directory(t / "full");
    ASSERT_TRUE(WriteFile(t / "full/x", "x"));
    fs::create_symlink(t / "d", t / "link");
    ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);

    EXPECT_TRUE(IsRegularFile(t / "f"));
    EXPECT_FALSE(IsRegularFile(t / "d"));
    EXPECT_FALSE(IsRegularFile(t / "fifo"));  // a device, not a file
    EXPECT_FALSE(IsRegularFile(t / "missing"));
    EXPECT_FALSE(IsRegularFile(""));

    EXPECT_TRUE(IsReparsePoint(t / "link"));
    EXPECT_FALSE(IsReparsePoint(t / "d"));
    EXPECT_FALSE(IsReparsePoint(t / "missing"));

    EXPECT_TRUE(IsEmptyDirectory(t / "d"));
    EXPECT_FALSE(IsEmptyDirectory(t / "full"));
    EXPECT_FALSE(IsEmptyDirectory(t / "f"));
    EXPECT_FALSE(IsEmptyDirectory(t / "link"));  // the link is tested, not its target
}

TEST(FileHelpers, DriveRoots) {
    struct Case {
        const char* path;
        bool root;
    } cases[] = {{"/", true},   {"//", true},      {"C:\\", true},   {"c:", true},
                 {"C:/", true}, {"/tmp", false},   {"C:\\a", false}, {"", false},
                 {"a", false},  {"/tmp/..", true}, {"C:\\.", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsDriveRoot(c.path), c.root) << c.path;
    }
}

TEST(FileHelpers, DeleteFileOrEmptyFolder) {
    TempDir t;
    ASSERT_TRUE(WriteFile(t / "f", "x"));
    fs::create_directories(t / "d/sub");
    EXPECT_TRUE(DeleteFileOrEmptyFolder(t / "f"));
    EXPECT_FALSE(fs::exists(t / "f"));
    EXPECT_FALSE(DeleteFileOrEmptyFolder(t / "d"));  // not empty
    EXPECT_TRUE(DeleteFileOrEmptyFolder(t / "d/sub"));
    EXPECT_FALSE(DeleteFileOrEmptyFolder(t / "missing"));
}

TEST(FileHelpers, DeleteTreeRemovesLinksNotTheirTargets) {
    TempDir t;
    fs::create_directories(t / "outside/keep");
    ASSERT_TRUE(WriteFile(t / "outside/keep/file", "precious"));
    fs::create_directories(t / "tree/a/b");
    ASSERT_TRUE(WriteFile(t / "tree/a/b/f", "x"));
    ASSERT_TRUE(WriteFile(t / "tree/top", "x"));
    fs::create_directory_symlink(t / "outside", t / "tree/a/junction");
    fs::create_symlink(t / "outside/keep/file", t / "tree/filelink");

    EXPECT_TRUE(DeleteTree(t / "tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "tree")));
    EXPECT_EQ(testing_support::ReadFile(t / "outside/keep/file"), "precious");
}

TEST(FileHelpers, DeleteTreeEdges) {
    TempDir t;
    EXPECT_TRUE(DeleteTree(t / "missing"));
    EXPECT_TRUE(DeleteTree(t / "missing/below"));
    EXPECT_FALSE(DeleteTree(""));
    EXPECT_FALSE(DeleteTree("/"));

    // A read-only file and a read-only folder are removed too.
    fs::create_directories(t / "ro/inner");
    ASSERT_TRUE(WriteFile(t / "ro/inner/file", "x"));
    chmod((t / "ro/inner/file").c_str(), 0400);
    chmod((t / "ro/inner").c_str(), 0500);
    EXPECT_TRUE(DeleteTree(t / "ro/"));
    EXPECT_FALSE(fs::exists(t / "ro"));

    // The link itself, given as the root, is removed; its target stays.
    fs::create_directory(t / "target");
    fs::create_directory_symlink(t / "target", t / "l");
    EXPECT_TRUE(DeleteTree(t / "l"));
    EXPECT_TRUE(fs::is_directory(t / "target"));
}

TEST(FileHelpers, FinalAndCanonicalPaths) {
    TempDir t;
    const std::string real = FinalPath(t.path());
    ASSERT_FALSE(real.empty());
    fs::create_directories(t / "real/sub");
    fs::create_directory_symlink(t / "real", t / "link");

    EXPECT_EQ(FinalPath(t / "link/sub/"), real + "/real/sub");
    EXPECT_EQ(FinalPath(t / "link/../real/./sub"), real + "/real/sub");
    EXPECT_EQ(FinalPath(t / "nothing"), "");
    EXPECT_EQ(FinalPath(""), "");

    // Not there yet: the link is resolved and the missing part appended in order.
    EXPECT_EQ(CanonicalPath(t / "link/sub/new/deeper"), real + "/real/sub/new/deeper");
    EXPECT_EQ(CanonicalPath(t / "link"), real + "/real");
    EXPECT_EQ(CanonicalPath(""), "");
}

TEST(FileHelpers, TempFolderHasNoTrailingSeparator) {
    const std::string t = TempFolderPath();
    ASSERT_FALSE(t.empty());
    EXPECT_TRUE(t == "/" || t.back() != '/');
}

}  // namespace
}  // namespace marlune

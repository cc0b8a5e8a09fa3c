#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/text/file.h"
#include "core/text/file_internal.h"

namespace marlune {

namespace {

class TempFolder : public testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/marlune-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    void WriteFile(const std::string& relative) const { std::ofstream(Path(relative)) << "x"; }

    std::string root_;
};

TEST_F(TempFolder, ExistsAndIsDirectory) {
    WriteFile("file");
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
    ASSERT_EQ(symlink(Path("dir").c_str(), Path("link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink(Path("nothing").c_str(), Path("dangling").c_str()), 0);
    struct Row {
        std::string path;
        bool exists;
        bool directory;
    };
    const Row rows[] = {
        {"", false, false},
        {Path("missing"), false, false},
        {Path("file"), true, false},
        {Path("file/"), false, false},
        {Path("dir"), true, true},
        {Path("dir/"), true, true},
        {Path("link-to-dir"), true, true},
        {Path("dangling"), true, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FileExists(row.path), row.exists) << row.path;
        EXPECT_EQ(IsDirectory(row.path), row.directory) << row.path;
    }
}

TEST_F(TempFolder, SameFileByIdentityNotName) {
    WriteFile("a");
    WriteFile("b");
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
    ASSERT_EQ(link(Path("a").c_str(), Path("hard").c_str()), 0);
    ASSERT_EQ(symlink(Path("a").c_str(), Path("soft").c_str()), 0);
    EXPECT_TRUE(IsSameFile(Path("a"), Path("a")));
    EXPECT_TRUE(IsSameFile(Path("a"), Path("dir/../a")));
    EXPECT_TRUE(IsSameFile(Path("a"), Path("hard")));
    EXPECT_TRUE(IsSameFile(Path("soft"), Path("a")));
    EXPECT_TRUE(IsSameFile(Path("dir"), Path("dir/.")));
    EXPECT_FALSE(IsSameFile(Path("a"), Path("b")));
    EXPECT_FALSE(IsSameFile(Path("a"), Path("missing")));
    EXPECT_FALSE(IsSameFile("", Path("a")));
    EXPECT_FALSE(IsSameFile(Path("a"), ""));
}

TEST_F(TempFolder, CreateDirectoryTreeCreatesWhatIsMissing) {
    bool created = true;
    EXPECT_FALSE(CreateDirectoryTree("", &created));
    EXPECT_FALSE(created);

    EXPECT_TRUE(CreateDirectoryTree(Path("a/b/c"), &created));
    EXPECT_TRUE(created);
    EXPECT_TRUE(IsDirectory(Path("a/b/c")));

    // Everything exists: success, nothing created.
    created = true;
    EXPECT_TRUE(CreateDirectoryTree(Path("a/b/c"), &created));
    EXPECT_FALSE(created);
    EXPECT_TRUE(CreateDirectoryTree(root_, &created));
    EXPECT_FALSE(created);

    // Normalised first: dot components, doubled and trailing separators.
    EXPECT_TRUE(CreateDirectoryTree(Path("a/./b//d/e/../f\\"), &created));
    EXPECT_TRUE(created);
    EXPECT_TRUE(IsDirectory(Path("a/b/d/f")));
    EXPECT_FALSE(FileExists(Path("a/b/d/e")));
    EXPECT_TRUE(CreateDirectoryTree(Path("g")));
}

TEST_F(TempFolder, CreateDirectoryTreeStopsAtAFile) {
    WriteFile("file");
    bool created = true;
    EXPECT_FALSE(CreateDirectoryTree(Path("file/sub"), &created));
    EXPECT_FALSE(created);
    EXPECT_FALSE(CreateDirectoryTree(Path("file"), &created));
}

// Another process creates the directory between the check and our call.
int CreateFirstThenMake(const char* path) {
    if (mkdir(path, 0777) != 0) {
        return -1;
    }
    return mkdir(path, 0777);  // now fails with EEXIST
}

int RefuseToMake(const char*) {
    errno = EACCES;
    return -1;
}

TEST_F(TempFolder, CreateDirectoryTreeAcceptsAConcurrentCreation) {
    bool created = true;
    EXPECT_TRUE(CreateDirectoryTreeWith(Path("x/y"), &created, CreateFirstThenMake));
    EXPECT_TRUE(IsDirectory(Path("x/y")));
    EXPECT_FALSE(created);  // none of the directories was made by this call

    EXPECT_FALSE(CreateDirectoryTreeWith(Path("z/w"), &created, RefuseToMake));
    EXPECT_FALSE(created);
    EXPECT_FALSE(FileExists(Path("z")));
}

}  // namespace

}  // namespace marlune

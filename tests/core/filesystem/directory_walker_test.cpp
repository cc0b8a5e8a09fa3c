#include "core/filesystem/directory_walker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;

std::vector<std::string> Walk(const std::string& root, bool* result = nullptr) {
    std::vector<std::string> seen;
    bool ok = WalkDirectory(root, [&](const DirectoryEntry& e) {
        seen.push_back(e.relativePath);
        return true;
    });
    if (result != nullptr) {
        *result = ok;
    }
    return seen;
}

TEST(DirectoryWalker, FoldersAreListedBeforeTheirSubFolders) {
    TempDir t;
    fs::create_directories(t / "a/x/y");
    fs::create_directories(t / "b");
    ASSERT_TRUE(WriteFile(t / "top.txt", "1234"));
    ASSERT_TRUE(WriteFile(t / "a/x/y/deep.txt", "x"));
    ASSERT_TRUE(WriteFile(t / "b/f", "x"));

    std::map<std::string, DirectoryEntry> entries;
    std::vector<std::string> order;
    ASSERT_TRUE(WalkDirectory(t.path(), [&](const DirectoryEntry& e) {
        entries[e.relativePath] = e;
        order.push_back(e.relativePath);
        return true;
    }));
    ASSERT_EQ(entries.size(), 7u);
    // The root's entries come first, then each folder's before its children's.
    auto pos = [&](const std::string& p) {
        return std::find(order.begin(), order.end(), p) - order.begin();
    };
    for (const char* rootEntry : {"a", "b", "top.txt"}) {
        EXPECT_LT(pos(rootEntry), pos("a/x"));
        EXPECT_LT(pos(rootEntry), pos("b/f"));
    }
    EXPECT_LT(pos("a/x"), pos("a/x/y"));
    EXPECT_LT(pos("a/x/y"), pos("a/x/y/deep.txt"));

    const DirectoryEntry& deep = entries["a/x/y/deep.txt"];
    EXPECT_EQ(deep.name, "deep.txt");
    EXPECT_EQ(deep.fullPath, t / "a/x/y/deep.txt");
    EXPECT_TRUE(EntryIsPlainFile(deep));
    EXPECT_TRUE(EntryIsDirectory(entries["a/x"]));
    EXPECT_EQ(entries["top.txt"].size, 4u);
    EXPECT_GT(entries["top.txt"].lastWriteTime, kFileTimeUnixEpoch);
}

TEST(DirectoryWalker, LinksAreVisitedButNeverEntered) {
    TempDir t;
    fs::create_directories(t / "elsewhere");
    ASSERT_TRUE(WriteFile(t / "elsewhere/secret", "x"));
    fs::create_directories(t / "tree");
    fs::create_directory_symlink(t / "elsewhere", t / "tree/junction");

    std::vector<DirectoryEntry> seen;
    ASSERT_TRUE(WalkDirectory(t / "tree", [&](const DirectoryEntry& e) {
        seen.push_back(e);
        return true;
    }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].relativePath, "junction");
    EXPECT_TRUE(EntryIsReparsePoint(seen[0]));
    EXPECT_FALSE(EntryIsPlainFile(seen[0]));
}

TEST(DirectoryWalker, VisitorStopsTheWalk) {
    TempDir t;
    fs::create_directories(t / "a/b");
    ASSERT_TRUE(WriteFile(t / "a/b/f", "x"));
    int calls = 0;
    EXPECT_TRUE(WalkDirectory(t.path(), [&](const DirectoryEntry&) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1);
}

TEST(DirectoryWalker, MissingRootIsEmptyAndUnlistableRootFails) {
    TempDir t;
    bool ok = false;
    EXPECT_TRUE(Walk(t / "missing", &ok).empty());
    EXPECT_TRUE(ok);
    ASSERT_TRUE(WriteFile(t / "file", "x"));
    EXPECT_TRUE(Walk(t / "file", &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(DirectoryWalker, DeepTreeNeedsNoRecursion) {
    TempDir t;
    std::string p = t.path();
    std::string rel;
    for (int i = 0; i < 200; ++i) {
        p += "/d";
        rel += rel.empty() ? "d" : "/d";
    }
    fs::create_directories(p);
    auto seen = Walk(t.path());
    ASSERT_EQ(seen.size(), 200u);
    EXPECT_EQ(seen.back(), rel);
}

}  // namespace
}  // namespace marlune

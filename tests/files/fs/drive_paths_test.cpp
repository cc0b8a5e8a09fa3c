#include "files/fs/drive_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace marlune {
namespace {

TEST(DrivePaths, Normalize) {
    struct Case {
        std::string in;
        const char* out;  // null: refused
    } cases[] = {
        {"c:/Users//x/", "C:\\Users\\x"},
        {"C:\\", "C:\\"},
        {"d:/", "D:\\"},
        {"C:\\a\\b\\", "C:\\a\\b"},
        {"C:\\con\\trailing. \\x", "C:\\con\\trailing. \\x"},  // existing odd names stay reachable
        {"C:\\\xC3\xA8", "C:\\\xC3\xA8"},
        {"C:", nullptr},
        {"", nullptr},
        {"\\\\server\\share", nullptr},
        {"C:\\a\\..\\b", nullptr},
        {"C:\\a\\.\\b", nullptr},
        {"C:\\a\\b?c", nullptr},
        {"C:\\a<b", nullptr},
        {"C:\\a\x7F", nullptr},
        {"C:\\a\tb", nullptr},
        {"1:\\a", nullptr},
        {"C:a", nullptr},
        {"C:\\\xC3", nullptr},          // cut-off UTF-8
        {"C:\\\xED\xA0\x80", nullptr},  // an encoded surrogate
    };
    for (const Case& c : cases) {
        auto got = ParseDrivePath(c.in);
        if (c.out) {
            ASSERT_TRUE(got) << c.in;
            EXPECT_EQ(*got, c.out) << c.in;
        } else {
            EXPECT_FALSE(got) << c.in;
        }
    }
}

TEST(DrivePaths, LengthLimitsCountUtf16Units) {
    // 32000 units is the most a path may have; an astral character is two.
    const std::string base = "C:\\";
    EXPECT_TRUE(NormalizeDrivePath(base + std::string(31997, 'a')));
    EXPECT_FALSE(NormalizeDrivePath(base + std::string(31998, 'a')));
    std::string astral = base + std::string(31995, 'a') + "\xF0\x9F\x98\x80";  // U+1F600
    EXPECT_TRUE(NormalizeDrivePath(astral));
    EXPECT_FALSE(NormalizeDrivePath(astral + "a"));
    EXPECT_FALSE(ParseDrivePath(base + std::string(kMaxDrivePathInputBytes, 'a')));
}

TEST(DrivePaths, ItemNames) {
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"report.txt", true},
        {"\xC3\xA8.txt", true},
        {"a/b", false},
        {"a\\b", false},
        {"con.txt", false},
        {"CON", false},
        {"Com1", false},
        {"lpt9.log", false},
        {"com0", true},
        {"COM10", true},
        {"conin$", false},
        {"CONOUT$.x", false},
        {"x.", false},
        {"x ", false},
        {".hidden", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a:b", false},
        {"a*b", false},
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
        {"\xFF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidItemName(c.name), c.valid) << c.name;
    }
}

TEST(DrivePaths, ParentNameAndJoin) {
    EXPECT_EQ(FsParent("C:\\"), "");
    EXPECT_EQ(FsParent("C:\\x"), "C:\\");
    EXPECT_EQ(FsParent("C:\\x\\y"), "C:\\x");
    EXPECT_EQ(FsFileName("C:\\x\\y"), "y");
    EXPECT_EQ(FsFileName("C:\\"), "");
    EXPECT_EQ(FsJoin("C:\\", "a"), "C:\\a");
    EXPECT_EQ(FsJoin("C:\\a", "b"), "C:\\a\\b");
    EXPECT_EQ(FsJoin("", "b"), "b");
    EXPECT_TRUE(IsDriveRootPath("C:\\"));
    EXPECT_FALSE(IsDriveRootPath("C:\\a"));
}

TEST(DrivePaths, ListableNames) {
    for (const char* name : {"a", ".x", "con", "x.", "\xC3\xA8"}) {
        EXPECT_TRUE(IsDrivePathComponent(name)) << name;
    }
    for (const char* name : {"", ".", "..", "a\\b", "a:b", "a\"b", "a|b", "a\nb", "\xC3"}) {
        EXPECT_FALSE(IsDrivePathComponent(name)) << name;
    }
}

TEST(DrivePaths, LogicalOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"file2", "file10", -1}, {"File10", "file2", 1}, {"a", "B", -1}, {"abc", "ABC", 0},
        {"x007", "x7", 0},       {"x", "x1", -1},        {"10", "9", 1}, {"a1b2", "a1b10", -1},
    };
    for (const Case& c : cases) {
        const int got = CompareNamesLogically(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace marlune

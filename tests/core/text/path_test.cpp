#include <gtest/gtest.h>

#include <string>

#include "core/text/path.h"

namespace marlune {

namespace {

struct PathCase {
    std::string input;
    std::string expected;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.input << " -> " << c.expected;
}

class PathRootRules : public testing::TestWithParam<PathCase> {};
TEST_P(PathRootRules, Root) {
    EXPECT_EQ(PathRoot(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Table, PathRootRules,
    testing::Values(PathCase{"", ""}, PathCase{"a\\b", ""}, PathCase{"1:/x", ""},
                    PathCase{"C:/x", "C:/"}, PathCase{"c:\\x", "c:/"}, PathCase{"C:", "C:"},
                    PathCase{"C:x", "C:"}, PathCase{"/", "/"}, PathCase{"/x/y", "/"},
                    PathCase{"\\x", "/"}, PathCase{"\\\\server", "//"},
                    PathCase{"//server/share/more/x", "//server/share/"},
                    PathCase{"\\\\server\\share", "//server/share/"},
                    PathCase{"\\/server/share\\", "//server/share/"},
                    PathCase{"\\\\?\\C:\\x", "\\\\?\\C:\\"}, PathCase{"//?/C:/x", "//?/C:/"},
                    PathCase{"\\\\?\\x", "\\\\?\\"}, PathCase{"\\\\.\\pipe\\x", "\\\\.\\"},
                    PathCase{"\\\\?\\C:", "\\\\?\\"}));

class PathNormalizeRules : public testing::TestWithParam<PathCase> {};
TEST_P(PathNormalizeRules, Normalize) {
    EXPECT_EQ(PathNormalize(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Table, PathNormalizeRules,
    testing::Values(PathCase{"", ""}, PathCase{".", "."}, PathCase{"./.", "."},
                    PathCase{"a/..", "."}, PathCase{"/../a", "/a"}, PathCase{"/..", "/"},
                    PathCase{"../a", "../a"}, PathCase{"a/../..", ".."},
                    PathCase{"../../a/../b", "../../b"}, PathCase{"a/b/../c", "a/c"},
                    PathCase{"/a//b///", "/a/b"}, PathCase{"//a", "//a"},
                    PathCase{"C:\\a\\.\\b\\..\\c", "C:/a/c"}, PathCase{"C:\\..", "C:/"},
                    PathCase{"C:", "C:"}, PathCase{"C:a\\..\\..\\b", "C:../b"},
                    PathCase{"C:a/b", "C:a/b"}, PathCase{"\\a\\..\\b", "/b"},
                    PathCase{"//server/share/x/../..", "//server/share/"},
                    PathCase{"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"}));

class PathParentRules : public testing::TestWithParam<PathCase> {};
TEST_P(PathParentRules, Parent) {
    EXPECT_EQ(PathParent(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Table, PathParentRules,
                         testing::Values(PathCase{"", ""}, PathCase{"a", ""}, PathCase{"a/b", "a"},
                                         PathCase{"a//b", "a"}, PathCase{"a\\b\\", "a"},
                                         PathCase{"/", "/"}, PathCase{"/a", "/"},
                                         PathCase{"/a/b//", "/a"}, PathCase{"C:\\", "C:/"},
                                         PathCase{"C:\\a", "C:/"}, PathCase{"C:\\a\\b", "C:\\a"},
                                         PathCase{"C:a", "C:"},
                                         PathCase{"//server/share/x", "//server/share/"},
                                         PathCase{"//server/share/x/y", "//server/share/x"}));

class PathFileNameRules : public testing::TestWithParam<PathCase> {};
TEST_P(PathFileNameRules, FileName) {
    EXPECT_EQ(PathFileName(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Table, PathFileNameRules,
                         testing::Values(PathCase{"", ""}, PathCase{"c", "c"},
                                         PathCase{"a/b\\c.txt", "c.txt"}, PathCase{"a/", ""},
                                         PathCase{"C:x", "C:x"}));

class PathStripRules : public testing::TestWithParam<PathCase> {};
TEST_P(PathStripRules, StripTrailingSeparators) {
    EXPECT_EQ(PathStripTrailingSeparators(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Table, PathStripRules,
                         testing::Values(PathCase{"", ""}, PathCase{"a/", "a"},
                                         PathCase{"/a//\\", "/a"}, PathCase{"/", "/"},
                                         PathCase{"//", "//"}, PathCase{"C:\\", "C:\\"},
                                         PathCase{"C:\\a\\", "C:\\a"},
                                         PathCase{"//server/share/", "//server/share/"},
                                         PathCase{"//server/share/x/", "//server/share/x"}));

class LongPathRules : public testing::TestWithParam<PathCase> {};
TEST_P(LongPathRules, ToLongPath) {
    EXPECT_EQ(to_long_path(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Table, LongPathRules,
    testing::Values(PathCase{"", ""}, PathCase{"\\\\?\\C:\\x/y", "\\\\?\\C:\\x/y"},
                    PathCase{"\\\\.\\pipe\\p", "\\\\.\\pipe\\p"},
                    PathCase{"//server/share/x", "\\\\?\\UNC\\server\\share\\x"},
                    PathCase{"\\/server\\share", "\\\\?\\UNC\\server\\share"},
                    PathCase{"//?/C:/x", "\\\\?\\UNC\\?\\C:\\x"},
                    PathCase{"C:/a/b", "\\\\?\\C:\\a\\b"}, PathCase{"c:\\a", "\\\\?\\c:\\a"},
                    PathCase{"a\\b", "a\\b"}, PathCase{"C:a/b", "C:a/b"},
                    PathCase{"/var/lib/x", "/var/lib/x"}, PathCase{"\\\\?", "\\\\?\\UNC\\?"}));

struct JoinCase {
    std::string base;
    std::string relative;
    std::string expected;
};

void PrintTo(const JoinCase& c, std::ostream* os) {
    *os << c.base << " + " << c.relative;
}

class PathJoinRules : public testing::TestWithParam<JoinCase> {};
TEST_P(PathJoinRules, Join) {
    EXPECT_EQ(PathJoin(GetParam().base, GetParam().relative), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Table, PathJoinRules,
    testing::Values(JoinCase{"", "x", "x"}, JoinCase{"a", "", "a"}, JoinCase{"", "", ""},
                    JoinCase{"a", "b", "a/b"}, JoinCase{"a\\b", "c", "a\\b/c"},
                    JoinCase{"/base//", "x", "/base/x"}, JoinCase{"/", "x", "/x"},
                    JoinCase{"/", "\\\\x", "\\\\x"}, JoinCase{"/", "\\x", "/x"},
                    JoinCase{"C:\\", "\\a", "C:\\a"}, JoinCase{"C:\\", "a", "C:\\a"},
                    JoinCase{"C:", "x", "C:/x"}, JoinCase{"a", "/abs", "/abs"},
                    JoinCase{"a", "D:/x", "D:/x"}, JoinCase{"a", "D:x", "a/D:x"},
                    JoinCase{"//server/share", "x", "//server/share/x"},
                    JoinCase{"//server/share/", "\\x", "//server/share/x"}));

TEST(PathPredicates, SeparatorsLettersAbsolute) {
    EXPECT_TRUE(IsPathSeparator('/'));
    EXPECT_TRUE(IsPathSeparator('\\'));
    EXPECT_FALSE(IsPathSeparator(':'));
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(IsAsciiLetter(static_cast<char>(c)), letter) << c;
    }
    const std::pair<const char*, bool> absolute[] = {
        {"", false},     {"a", false},   {"a/b", false}, {"\\a", false}, {"C:", false},
        {"C:a", false},  {"1:/", false}, {"/", true},    {"/a", true},   {"//s", true},
        {"\\\\s", true}, {"\\/s", true}, {"C:\\", true}, {"c:/a", true},
    };
    for (const auto& [path, expected] : absolute) {
        EXPECT_EQ(IsAbsolutePath(path), expected) << path;
    }
}

}  // namespace

}  // namespace marlune

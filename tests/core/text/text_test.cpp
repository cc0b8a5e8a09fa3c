#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/text/text.h"
#include "platform/ascii/hex_digit.h"

namespace marlune {

namespace {

TEST(ToLowerAscii, OnlyAsciiLettersChange) {
    EXPECT_EQ(ToLowerAscii(""), "");
    EXPECT_EQ(ToLowerAscii("AbC-xYz@[`{09"), "abc-xyz@[`{09");
    // Bytes of multi-byte sequences stay as they are (U+00C4, U+0130).
    EXPECT_EQ(ToLowerAscii("\xC3\x84Z\xC4\xB0"), "\xC3\x84z\xC4\xB0");
}

TEST(ReplaceAll, LeftToRightWithoutRescanning) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},    {"abcabc", "bc", "", "aa"},          {"x", "", "y", "x"},
        {"a.b.c", ".", "::", "a::b::c"}, {"aaaa", "aa", "a", "aa"},           {"", "a", "b", ""},
        {"abab", "ab", "ba", "baba"},    {"no match", "zz", "y", "no match"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplaceAll(c.text, c.pattern, c.replacement), c.expected)
            << c.text << " / " << c.pattern;
    }
}

TEST(StartsWith, WholePrefix) {
    EXPECT_TRUE(StartsWith("abc", "ab"));
    EXPECT_TRUE(StartsWith("abc", "abc"));
    EXPECT_TRUE(StartsWith("abc", ""));
    EXPECT_TRUE(StartsWith("", ""));
    EXPECT_TRUE(StartsWith("abc", nullptr));
    EXPECT_FALSE(StartsWith("ab", "abc"));
    EXPECT_FALSE(StartsWith("abc", "b"));
    EXPECT_FALSE(StartsWith("Abc", "a"));
}

TEST(Utf8Prefix, NeverSplitsACharacter) {
    // "é" is 2 bytes, "€" 3, "😀" 4.
    const struct {
        std::string_view text;
        std::size_t max;
        std::string_view expected;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {"a\xC3\xA9", 2, "a"},
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80x", 3, ""},
        {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8Prefix(c.text, c.max), c.expected) << c.text << " / " << c.max;
    }
}

TEST(HexDigitValue, MatchesStrtolForEveryByte) {
    for (int c = 0; c < 256; ++c) {
        int expected = -1;
        const char text[2] = {static_cast<char>(c), '\0'};
        char* end = nullptr;
        const long value = std::strtol(text, &end, 16);
        if (c != 0 && end == text + 1 && c != '+' && c != '-' && c != ' ') {
            expected = static_cast<int>(value);
        }
        EXPECT_EQ(hex_digit_value(static_cast<unsigned char>(c)), expected) << c;
    }
}

TEST(ValueHelpers, SizeAndPngFormat) {
    const SizeU size = MakeSizeU(1920, 1080);
    EXPECT_EQ(size.width, 1920u);
    EXPECT_EQ(size.height, 1080u);
    Guid png = {0x1B7CFAF4, 0x713F, 0x473C, {0xBB, 0xCD, 0x61, 0x37, 0x42, 0x5F, 0xAE, 0xAF}};
    EXPECT_TRUE(IsPngContainerFormat(png));
    // Every byte counts.
    for (std::size_t i = 0; i < sizeof(Guid); ++i) {
        Guid other = png;
        reinterpret_cast<unsigned char*>(&other)[i] ^= 0x01;
        EXPECT_FALSE(IsPngContainerFormat(other)) << i;
    }
}

}  // namespace

}  // namespace marlune

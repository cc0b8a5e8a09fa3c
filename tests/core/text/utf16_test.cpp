#include <gtest/gtest.h>

#include <iconv.h>

#include <random>
#include <string>

#include "core/text/utf16.h"

namespace marlune {

namespace {

struct Utf8Case {
    std::string utf8;
    std::u16string wide;
};

TEST(Utf8ToWide, ConvertsAndReplacesMalformedInput) {
    const Utf8Case cases[] = {
        {"", u""},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\xFF", u"\uFFFD"},
        {"a\xC3", u"a\uFFFD"},
        {"\xE2\x82", u"\uFFFD"},
        {"\xE2\x82x", u"\uFFFDx"},
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\xC0\x80", u"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\x80\xBF", u"\uFFFD\uFFFD"},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\uFFFF\U0010FFFF"},
    };
    for (const Utf8Case& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << testing::PrintToString(c.utf8);
    }
}

TEST(WideToUtf8, ConvertsAndReplacesLoneSurrogates) {
    const Utf8Case cases[] = {
        {"", u""},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600"},
        {"\xEF\xBF\xBD", std::u16string(1, 0xD83D)},
        {"\xEF\xBF\xBDx", std::u16string{0xDE00, u'x'}},
        {"\xEF\xBF\xBD\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xD83D, 0xDE00}},
        {"\xEF\xBF\xBD\xEF\xBF\xBD", std::u16string{0xDE00, 0xD83D}},
    };
    for (const Utf8Case& c : cases) {
        EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
    }
    const char16_t name[] = u"Ethernet 2";
    EXPECT_EQ(WideViewToUtf8(name, 8), "Ethernet");
    EXPECT_EQ(WideViewToUtf8(nullptr, 0), "");
}

// glibc's iconv converts the same random valid texts both ways.
std::string Iconv(const char* to, const char* from, const std::string& input) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(input.size() * 4 + 4, '\0');
    char* in_ptr = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* out_ptr = out.data();
    size_t out_left = out.size();
    EXPECT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

TEST(Utf16Conversion, AgreesWithIconvOnValidText) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::u16string wide;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            std::uint32_t cp = random() % 0x110000;
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                cp = random() % 0x80;
            }
            if (cp >= 0x10000) {
                wide.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                wide.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                wide.push_back(static_cast<char16_t>(cp));
            }
        }
        std::string wide_bytes;
        for (char16_t u : wide) {
            wide_bytes.push_back(static_cast<char>(u & 0xFF));
            wide_bytes.push_back(static_cast<char>(u >> 8));
        }
        const std::string utf8 = Iconv("UTF-8", "UTF-16LE", wide_bytes);
        EXPECT_EQ(WideToUtf8(wide), utf8);
        EXPECT_EQ(Utf8ToWide(utf8), wide);
    }
}

}  // namespace

}  // namespace marlune

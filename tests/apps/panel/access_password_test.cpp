/*
 * Checks that two password entries are compared before their length is judged, that UTF-8 comes
 * out only on success, and that wiped texts end up empty.
 */
#include "apps/panel/access_password.h"

#include <gtest/gtest.h>

#include "core/system/ui_text.h"

namespace marlune {
namespace {

TEST(AccessPassword, MatchThenLength) {
    const std::u16string six(6, u'a'), max(128, u'b');
    const std::u16string twoByte(100, u'\u00E9');  // 200 bytes in UTF-8
    // Length is judged on the UTF-8 form: 128 ASCII letters pass, while 100 two-byte characters
    // are refused.
    struct Case {
        const char* what;
        std::u16string first, second;
        int result;
    } cases[] = {
        {"different texts, the short one too", u"abc", u"abd", kTextPasswordsDiffer},
        {"5 characters", u"abcde", u"abcde", kTextPasswordLength},
        {"6 characters", six, six, 0},
        {"128 characters", max, max, 0},
        {"100 two-byte characters", twoByte, twoByte, kTextPasswordLength},
        {"empty", u"", u"", kTextPasswordLength},
    };
    for (const Case& c : cases) {
        std::string utf8;
        EXPECT_EQ(CheckAccessPassword(c.first, c.second, &utf8), c.result) << c.what;
        EXPECT_EQ(utf8.empty(), c.result != 0) << c.what;
    }
    std::string saved;
    ASSERT_EQ(CheckAccessPassword(u"s\u00E9cret!", u"s\u00E9cret!", &saved), 0);
    // The literal is split because a hex escape takes in every hex digit after it, and the c of
    // "cret" is one.
    EXPECT_EQ(saved,
              "s\xC3\xA9"
              "cret!");
}

TEST(AccessPassword, WipedTextsAreEmpty) {
    std::string a = "secret";
    std::u16string b = u"secret";
    WipeText(a);
    WipeText(b);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace marlune

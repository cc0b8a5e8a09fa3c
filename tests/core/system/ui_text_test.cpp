#include "core/system/ui_text.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace marlune {
namespace {

TEST(UiText, LanguagesFallBackToEnglish) {
    struct Case {
        const char* language;
        int id;
        const char* want;
    } cases[] = {
        {"it", kTextPrivacyTitle, "Assistenza remota in corso"},
        {"en", kTextPrivacyTitle, "Remote support in progress"},
        // German has no text of its own for these ids.
        {"de", kTextPrivacyInputBlocked,
         "Mouse and keyboard are temporarily disabled by the technician."},
        // Codes are matched exactly, never normalised.
        {"it-IT", kTextPrivacyTitle, "Remote support in progress"},
        {"IT", kTextPrivacyTitle, "Remote support in progress"},
        {"it", 104, ""},
        {"it", -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalizedText(c.language, c.id), c.want) << c.language << " " << c.id;
    }
}

TEST(UiText, SystemMeansTheUsersLanguage) {
    const char* saved = std::getenv("LANGUAGE");
    const std::string old = saved ? saved : "";
    setenv("LANGUAGE", "it_IT", 1);
    EXPECT_EQ(LocalizedText("system", kTextPrivacyTitle), "Assistenza remota in corso");
    EXPECT_EQ(LocalizedText("", kTextPrivacyTitle), "Assistenza remota in corso");
    if (saved) {
        setenv("LANGUAGE", old.c_str(), 1);
    } else {
        unsetenv("LANGUAGE");
    }
    EXPECT_EQ(LanguageIndex("zh-Hant"), 2);
    EXPECT_EQ(LanguageIndex("zh-hant"), 0);
}

}  // namespace
}  // namespace marlune

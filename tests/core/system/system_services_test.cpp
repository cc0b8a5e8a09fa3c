#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/system/system_services.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

namespace {

TEST(UiLanguage, LocaleNamesPickTheirLanguage) {
    struct Case {
        const char* locale;
        const char* code;
    } cases[] = {
        {"zh_TW.UTF-8", "zh-Hant"},
        {"zh_HK", "zh-Hant"},
        {"zh-MO", "zh-Hant"},
        {"zh-Hant-TW", "zh-Hant"},
        {"zh_CN.UTF-8", "zh-Hans"},
        {"zh_SG", "zh-Hans"},
        {"ja_JP.UTF-8", "ja"},
        {"ko_KR", "ko"},
        {"de_AT.UTF-8@euro", "de"},
        {"fr_CA", "fr"},
        {"es_MX", "es"},
        {"pt_BR", "pt"},
        {"it_IT.UTF-8", "it"},
        {"en_GB", "en"},
        {"nl_NL", ""},
        {"C", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UiLanguageForLocale(c.locale), c.code) << c.locale;
}

TEST(UiLanguage, UiListFirstThenMessagesLocaleThenEnglish) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* expected;
    } cases[] = {
        {"it:en", "de_DE.UTF-8", "it"},
        {"nl:it", "de_DE.UTF-8", "de"},  // only the first UI choice counts
        {"", "fr_FR.UTF-8", "fr"},
        {"", "C", "en"},
        {"sv", "nl_NL", "en"},
    };
    for (const auto& c : cases) {
        setenv("LANGUAGE", c.language, 1);
        setenv("LC_ALL", c.lcAll, 1);
        EXPECT_EQ(DetectUiLanguage(), c.expected) << c.language << " / " << c.lcAll;
    }
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
}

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

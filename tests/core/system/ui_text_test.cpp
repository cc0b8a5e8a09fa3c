#include "core/system/ui_text.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/system/ui_strings.h"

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
        {"pt_PT", "pt"},
        {"it_IT.UTF-8", "it"},
        {"en_GB", "en"},
        {"nl_NL", ""},
        {"C", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UiLanguageForLocale(c.locale), c.code) << c.locale;
    }
}

// DetectSystemLanguage in a child whose environment holds exactly these
// locale variables.
std::string DetectIn(const std::vector<std::pair<const char*, const char*>>& env) {
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG"}) {
            unsetenv(name);
        }
        for (const auto& [name, value] : env) {
            setenv(name, value, 1);
        }
        const std::string code = DetectSystemLanguage();
        (void)!write(fds[1], code.data(), code.size());
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[64];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

TEST(UiLanguage, DetectionFollowsTheUiLanguageThenTheLocale) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        const char* expected;
    } cases[] = {
        {{{"LANGUAGE", "zh_SG"}}, "zh-Hans"},
        {{{"LC_MESSAGES", "zh_MO.UTF-8"}}, "zh-Hant"},
        {{{"LC_ALL", "pt_PT.UTF-8"}}, "pt"},
        {{{"LANGUAGE", "en_GB:de"}}, "en"},
        // A UI language without texts gives way to the locale.
        {{{"LANGUAGE", "ru_RU"}, {"LANG", "it_IT.UTF-8"}}, "it"},
        {{{"LC_MESSAGES", "ru_RU.UTF-8"}, {"LC_CTYPE", "it_IT.UTF-8"}}, "it"},
        {{{"LANGUAGE", "ru_RU"}, {"LANG", "ru_RU.UTF-8"}}, "en"},
        {{{"LANGUAGE", "nl:it"}, {"LC_ALL", "de_DE.UTF-8"}}, "de"},  // only the first choice
        // LC_ALL outranks the rest; "C" names no language.
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, "fr"},
        {{{"LC_ALL", "C"}, {"LANG", "it_IT.UTF-8"}}, "en"},
        {{{"LANGUAGE", "C"}, {"LANG", "ja_JP.UTF-8"}}, "ja"},
        {{{"LANG", "POSIX"}}, "en"},
        {{}, "en"},
    };
    for (const Case& c : cases) {
        std::string described;
        for (const auto& [name, value] : c.env) {
            described += std::string(name) + "=" + value + " ";
        }
        EXPECT_EQ(DetectIn(c.env), c.expected) << described;
    }
}

TEST(UiLanguage, PreferencesNormalise) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", "system"},         {"system", "system"},  {"SYSTEM", "system"}, {"zh-Hans", "zh-Hans"},
        {"zh-hans", "zh-Hans"}, {"Zh_TW", "zh-Hant"},  {"zh_hk", "zh-Hant"}, {"ZH-MO", "zh-Hant"},
        {"zh", "zh-Hans"},      {"DE-at", "de"},       {"it-IT", "it"},      {"pt_BR", "pt"},
        {"english", "en"},      {"klingon", "system"}, {"ru", "system"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalizeLanguagePreference(c.text), c.expected) << c.text;
    }
    EXPECT_TRUE(IsUiLanguageCode("zh-Hant"));
    EXPECT_FALSE(IsUiLanguageCode("zh-hant"));
    EXPECT_EQ(LanguageIndex("zh-Hant"), 2);
    EXPECT_EQ(LanguageIndex("zh-hant"), 0);
    EXPECT_EQ(EffectiveLanguage("DE-at"), "de");
}

TEST(UiText, LookupFallsBackToEnglish) {
    struct Case {
        const char* language;
        int id;
        const char* want;
    } cases[] = {
        {"it", kTextPrivacyTitle, "Assistenza remota in corso"},
        {"en", kTextPrivacyTitle, "Remote support in progress"},
        {"it", kTextTrayQuit, "Esci"},
        {"de", kTextTrayQuit, "Beenden"},
        // The preference is used as given: it-IT is no code.
        {"it-IT", kTextTrayQuit, "Quit"},
        {"IT", kTextPrivacyTitle, "Remote support in progress"},
        // German has ids 0 to 40 only.
        {"de", kTextClipboardBusy, "The clipboard is busy. Please try again."},
        {"de", kTextSetupClose, "Schließen"},
        {"it", kTextLatestVersion, "Marlune {version} è al momento la versione più recente."},
        {"it", 104, ""},
        {"en", -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalizedText(c.language, c.id), c.want) << c.language << " " << c.id;
    }
    EXPECT_EQ(LocalizedText("en", kTextPortableUpdate),
              std::string("Version {version} of Tovermalca is available.\n\nThis portable copy "
                          "does not update automatically. Open ") +
                  kProductDownloadPage + " to download the latest version?");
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
}

std::multiset<std::string> Placeholders(const std::string& text) {
    static const std::regex placeholder(R"(\{[a-zA-Z]+\})");
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
         it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

// What a translator's slip would break: a lost or renamed placeholder, a
// missing or extra id, three dots for the ellipsis, a line break dropped.
TEST(UiText, EveryTranslationKeepsTheTablesRules) {
    const UiStringColumn& english = kUiStringTable[0];
    ASSERT_EQ(english.count, kUiStringCount);
    for (int language = 0; language < kUiLanguageCount; ++language) {
        const UiStringColumn& column = kUiStringTable[language];
        const std::string code(kUiLanguageCodes[language]);
        const bool complete = code == "en" || code == "it";
        EXPECT_EQ(column.count, complete ? kUiStringCount : 41) << code;
        for (int id = 0; id < column.count; ++id) {
            ASSERT_NE(column.texts[id], nullptr) << code << " " << id;
            const std::string text = column.texts[id];
            const std::string source = english.texts[id];
            EXPECT_FALSE(text.empty()) << code << " " << id;
            EXPECT_EQ(Placeholders(text), Placeholders(source)) << code << " " << id;
            EXPECT_EQ(text.find("..."), std::string::npos) << code << " " << id;
            EXPECT_EQ(source.find("…") != std::string::npos, text.find("…") != std::string::npos)
                << code << " " << id;
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                      std::count(source.begin(), source.end(), '\n'))
                << code << " " << id;
            EXPECT_EQ(text.find("’"), std::string::npos) << code << " " << id;
        }
    }
    const auto& choices = LanguageChoices();
    EXPECT_EQ(choices[0].first, "system");
    EXPECT_EQ(choices[0].second, "Follow System");
    for (size_t i = 0; i < kUiLanguageCodes.size(); ++i) {
        EXPECT_EQ(choices[i + 1].first, kUiLanguageCodes[i]);
    }
    EXPECT_EQ(choices[2].second, "简体中文");
}

}  // namespace
}  // namespace marlune

#include "core/system/ui_text.h"

#include "core/system/ui_strings.h"
#include "core/text/text.h"

namespace marlune {

namespace {

constexpr int kEnglish = 0;

const char* Lookup(int language, int id) {
    const UiStringColumn& column = kUiStringTable[language];
    return id < column.count ? column.texts[id] : nullptr;
}

}  // namespace

int LanguageIndex(std::string_view code) {
    for (size_t i = 0; i < kUiLanguageCodes.size(); ++i) {
        if (kUiLanguageCodes[i] == code) {
            return static_cast<int>(i);
        }
    }
    return kEnglish;
}

bool IsUiLanguageCode(std::string_view text) {
    for (std::string_view code : kUiLanguageCodes) {
        if (code == text) {
            return true;
        }
    }
    return false;
}

const std::array<std::pair<std::string_view, std::string_view>, 11>& LanguageChoices() {
    static const std::array<std::pair<std::string_view, std::string_view>, 11> choices = {{
        {"system", "Follow System"},
        {"en", "English"},
        {"zh-Hans", "简体中文"},
        {"zh-Hant", "繁體中文"},
        {"ja", "日本語"},
        {"ko", "한국어"},
        {"de", "Deutsch"},
        {"fr", "Français"},
        {"es", "Español"},
        {"pt", "Português"},
        {"it", "Italiano"},
    }};
    return choices;
}

std::string LocalizedText(std::string_view preference, int id) {
    if (id < 0 || id >= kUiStringCount) {
        return {};
    }
    const std::string language = preference.empty() || preference == "system"
                                     ? DetectSystemLanguage()
                                     : std::string(preference);
    const char* text = Lookup(LanguageIndex(language), id);
    if (!text) {
        text = Lookup(kEnglish, id);
    }
    std::string result = text ? text : "";
    if (id == kTextPortableUpdate) {
        result = ReplaceAll(result, kDownloadPageMarker, kProductDownloadPage);
    }
    return result;
}

}  // namespace marlune

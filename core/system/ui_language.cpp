#include <cstdlib>
#include <string>

#include "core/system/system_services.h"
#include "core/system/ui_text.h"
#include "core/text/text.h"

namespace marlune {

namespace {

std::string Normalise(std::string_view locale) {
    std::string out;
    for (char c : locale) {
        if (c == '.' || c == '@') {
            break;  // codeset and modifier say nothing about the language
        }
        if (c == '_') {
            c = '-';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        out.push_back(c);
    }
    return out;
}

bool Prefix(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// The value of the first variable that is set, as the C library would
// take it; "C" and "POSIX" (with or without a codeset) name no language.
std::string FirstSet(std::initializer_list<const char*> variables) {
    for (const char* variable : variables) {
        const char* value = std::getenv(variable);
        if (!value || !*value) {
            continue;
        }
        std::string name(value);
        if (std::string_view(variable) == "LANGUAGE") {
            name = name.substr(0, name.find(':'));  // the user's first choice
        }
        const std::string base = name.substr(0, name.find('.'));
        return base == "C" || base == "POSIX" ? std::string() : name;
    }
    return {};
}

}  // namespace

std::string UiLanguageForLocale(std::string_view locale) {
    const std::string s = Normalise(locale);
    if (s.empty()) {
        return {};
    }
    for (std::string_view t : {"zh-hant", "zh-tw", "zh-hk", "zh-mo"}) {
        if (Prefix(s, t)) {
            return "zh-Hant";
        }
    }
    if (Prefix(s, "zh")) {
        return "zh-Hans";
    }
    for (const char* code : {"ja", "ko", "de", "fr", "es", "pt", "it", "en"}) {
        if (Prefix(s, code)) {
            return code;
        }
    }
    return {};
}

std::string DetectSystemLanguage() {
    // The UI language first, as the desktop shows it; a language we have no
    // texts for gives way to the user's locale.
    std::string code = UiLanguageForLocale(FirstSet({"LANGUAGE", "LC_ALL", "LC_MESSAGES"}));
    if (code.empty()) {
        code = UiLanguageForLocale(FirstSet({"LC_ALL", "LC_CTYPE", "LANG"}));
    }
    return code.empty() ? "en" : code;
}

std::string NormalizeLanguagePreference(std::string_view text) {
    if (text.empty() || text == "system") {
        return "system";
    }
    if (IsUiLanguageCode(text)) {
        return std::string(text);
    }
    const std::string s = ToLowerAscii(text);
    if (s == "system") {
        return "system";
    }
    for (std::string_view t : {"zh-hant", "zh-tw", "zh-hk", "zh-mo", "zh_hant", "zh_tw", "zh_hk"}) {
        if (Prefix(s, t)) {
            return "zh-Hant";
        }
    }
    if (Prefix(s, "zh")) {
        return "zh-Hans";
    }
    for (const char* code : {"ja", "ko", "de", "fr", "es", "pt", "it", "en"}) {
        if (Prefix(s, code)) {
            return code;
        }
    }
    return "system";
}

std::string EffectiveLanguage(std::string_view text) {
    std::string normalised = NormalizeLanguagePreference(text);
    return normalised == "system" ? DetectSystemLanguage() : normalised;
}

}  // namespace marlune

#include <cstdlib>
#include <string>

#include "core/system/system_services.h"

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

bool Prefix(const std::string& s, std::string_view p) {
    return s.compare(0, p.size(), p) == 0;
}

// The first non-empty value of the variables that name the messages' language.
std::string MessagesLocale() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            return v;
        }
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

std::string DetectUiLanguage() {
    // LANGUAGE is the user's list of preferred UI languages; its first entry
    // plays the UI language, the locale of the messages the user default.
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string first(list);
        first = first.substr(0, first.find(':'));
        std::string code = UiLanguageForLocale(first);
        if (!code.empty()) {
            return code;
        }
    }
    std::string code = UiLanguageForLocale(MessagesLocale());
    return code.empty() ? "en" : code;
}

}  // namespace marlune

#include "core/system/ui_text.h"

#include "core/system/system_services.h"

namespace marlune {

namespace {

constexpr int kEnglish = 0;
constexpr int kItalian = 9;

struct Entry {
    int language;
    int id;
    const char* text;
};

// Constant data compiled into the program; languages without a text fall
// back to English.
constexpr Entry kTexts[] = {
    {kEnglish, kTextPrivacyTitle, "Remote support in progress"},
    {kEnglish, kTextPrivacyMessage,
     "A technician is working on this computer. The screen will be visible again when the "
     "support session ends."},
    {kEnglish, kTextPrivacyInputBlocked,
     "Mouse and keyboard are temporarily disabled by the technician."},
    {kItalian, kTextPrivacyTitle, "Assistenza remota in corso"},
    {kItalian, kTextPrivacyMessage,
     "Un tecnico sta lavorando su questo computer. Lo schermo tornerà visibile al termine "
     "della sessione di assistenza."},
    {kItalian, kTextPrivacyInputBlocked,
     "Mouse e tastiera sono temporaneamente disattivati dal tecnico."},
};

const char* Lookup(int language, int id) {
    for (const Entry& e : kTexts) {
        if (e.language == language && e.id == id) {
            return e.text;
        }
    }
    return nullptr;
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

std::string LocalizedText(std::string_view language, int id) {
    if (id < 0 || id >= kUiStringCount) {
        return {};
    }
    const std::string code =
        language.empty() || language == "system" ? DetectUiLanguage() : std::string(language);
    const int index = LanguageIndex(code);
    const char* text = Lookup(index, id);
    if (!text) {
        text = Lookup(kEnglish, id);
    }
    return text ? text : "";
}

}  // namespace marlune

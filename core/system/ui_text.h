#pragma once
// The user-interface string table: texts by numeric id in the ten UI
// languages, English where a language has no text of its own. So far it
// holds the privacy screen's texts (ids 91 to 93); the front-ends' texts
// join it with the front-ends.

#include <array>
#include <string>
#include <string_view>

namespace marlune {

// The ten UI language codes; a code's position is its language index.
inline constexpr std::array<std::string_view, 10> kUiLanguageCodes = {
    "en", "zh-Hans", "zh-Hant", "ja", "ko", "de", "fr", "es", "pt", "it"};

// Number of string ids: 0 to 103.
inline constexpr int kUiStringCount = 104;

// Ids of the privacy screen's texts.
inline constexpr int kTextPrivacyTitle = 91;
inline constexpr int kTextPrivacyMessage = 92;
inline constexpr int kTextPrivacyInputBlocked = 93;

// Position of the code in kUiLanguageCodes, compared exactly; 0 (English)
// when it is none of them.
int LanguageIndex(std::string_view code);

// The text with that id in the language (empty or "system": the user's UI
// language; a code not among the ten: English). An id outside 0..103 gives
// an empty text, and so does one the table has no text for in any language.
std::string LocalizedText(std::string_view language, int id);

}  // namespace marlune

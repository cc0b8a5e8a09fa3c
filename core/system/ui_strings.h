#pragma once
// The string table behind LocalizedText: per language a column of texts by
// id, English and Italian with all ids, the others with ids 0 to 40 only.

#include <cstddef>

namespace marlune {

inline constexpr int kUiLanguageCount = 10;

struct UiStringColumn {
    const char* const* texts;
    int count;  // ids 0 .. count-1 have a text
};

// By language index (the order of kUiLanguageCodes).
extern const UiStringColumn kUiStringTable[kUiLanguageCount];

// Stands in id 97 for the address of the product's download page.
inline constexpr const char kDownloadPageMarker[] = "{downloadPage}";

}  // namespace marlune

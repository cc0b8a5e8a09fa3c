// UTF-8 <-> UTF-16 conversion, the only bridge between protocol text (UTF-8)
// and text whose units or limits are defined in UTF-16.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marlune {

// Malformed input is never rejected: each ill-formed UTF-8 sequence (its
// longest valid prefix, or a single byte) and each lone surrogate becomes
// U+FFFD. An empty input gives an empty result.
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

// Decodes the UTF-8 sequence that starts at text[at] (at < size). A
// well-formed one gives its length and code point; an ill-formed or cut-off
// one gives well_formed false and the length of its longest valid prefix (at
// least 1). Encoded surrogates and overlong forms are ill-formed.
std::size_t DecodeUtf8Sequence(std::string_view text, std::size_t at, char32_t& code_point,
                               bool& well_formed);

// Appends the UTF-8 form (1 to 4 bytes) of a code point up to U+10FFFF.
void AppendUtf8(std::string& out, char32_t code_point);

// WideToUtf8 of a text given as pointer and length (a null pointer with
// length 0 is the empty text).
std::string WideViewToUtf8(const char16_t* text, std::size_t length);

}  // namespace marlune

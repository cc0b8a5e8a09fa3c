#pragma once
// The access password as the dialog takes it: both entries must match, and
// the password's UTF-8 form must be 6 to 128 bytes. Texts that held a
// password are overwritten before they are let go.

#include <string>

namespace marlune {

constexpr size_t kPasswordEditLimit = 128;  // UTF-16 units per entry
constexpr size_t kPasswordMinBytes = 6;
constexpr size_t kPasswordMaxBytes = 128;

// 0 when the password may be saved (its UTF-8 form in *utf8), else the
// string id of what is wrong: the mismatch is told before any length.
int CheckAccessPassword(const std::u16string& first, const std::u16string& second,
                        std::string* utf8);

// Zeroes the characters, then empties the text.
void WipeText(std::string& text);
void WipeText(std::u16string& text);

}  // namespace marlune

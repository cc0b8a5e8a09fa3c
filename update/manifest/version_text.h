#pragma once
// Version texts of releases: the strict form a manifest must use, and the
// lenient reading by which two versions are compared.

#include <string_view>

namespace marlune {

// Three dot-separated groups of 1 to 5 digits, optionally "-" and a tag of
// 1 to 20 letters, digits or dots; at most 40 characters.
bool IsValidVersionText(std::string_view text);

// True when a is newer than b; false when either cannot be read. A missing
// patch number reads as 0, a leading "v" and a "+build" suffix are ignored,
// a release is newer than its pre-releases and tags compare byte-wise.
bool IsNewerVersion(std::string_view a, std::string_view b);

}  // namespace marlune

#pragma once

#include <string_view>

namespace marlune {

// CSS cursor name for a cursor known by its theme name ("xterm", "hand2",
// "sb_h_double_arrow", ...); "default" for any other cursor.
const char* CssCursorName(std::string_view cursorName);

}  // namespace marlune

// Feeds arbitrary bytes to ParseJson. Whatever parses must write out in both
// forms and read back. One pass may change a value's text (a double -0 is
// written as -0 and reads back as the integer 0), so the check is that the
// written text is stable from the second pass on and that both forms agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace marlune {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    JsonValue value = ParseJson(text);
    if (!JsonHasValue(value)) {
        return 0;
    }
    const std::string compact = JsonToString(value, false);
    const std::string indented = JsonToString(value, true);
    JsonValue again = ParseJson(compact);
    JsonValue again_indented = ParseJson(indented);
    if (!JsonHasValue(again) || !JsonHasValue(again_indented)) {
        std::abort();
    }
    const std::string second = JsonToString(again, false);
    if (JsonToString(again_indented, false) != second) {
        std::abort();
    }
    JsonValue third = ParseJson(second);
    if (!JsonHasValue(third) || JsonToString(third, false) != second) {
        std::abort();
    }
    return 0;
}

}  // namespace marlune

#include "core/identity/identity.h"

namespace marlune {

bool IsHexKey(std::string_view text) {
    if (text.size() < 32 || text.size() > 128 || text.size() % 2 != 0) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool IsNineDigitId(std::string_view text) {
    if (text.size() != 9) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool IsSidString(std::string_view text) {
    if (text.size() < 8 || text.size() > 184 || text.substr(0, 4) != "S-1-") {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '-' || c == 'S')) {
            return false;
        }
    }
    return true;
}

}  // namespace marlune

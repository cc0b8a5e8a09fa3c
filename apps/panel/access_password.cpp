#include "apps/panel/access_password.h"

#include <algorithm>

#include "core/system/ui_text.h"
#include "core/text/utf16.h"

namespace marlune {

int CheckAccessPassword(const std::u16string& first, const std::u16string& second,
                        std::string* utf8) {
    std::string text = WideToUtf8(first);
    if (first != second) {
        WipeText(text);
        return kTextPasswordsDiffer;
    }
    if (text.size() < kPasswordMinBytes || text.size() > kPasswordMaxBytes) {
        WipeText(text);
        return kTextPasswordLength;
    }
    *utf8 = std::move(text);
    return 0;
}

void WipeText(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

void WipeText(std::u16string& text) {
    std::fill(text.begin(), text.end(), u'\0');
    text.clear();
}

}  // namespace marlune

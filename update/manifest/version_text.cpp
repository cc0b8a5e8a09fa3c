/*
 * Validates version texts against a strict grammar and, separately, orders two of them under a
 * looser reading. The comparison splits each text into three numbers and an optional tag, then
 * decides by the first differing number, next by whether a tag is present, and last by the tag
 * itself. It does not run the strict check first, so a text can be comparable and still be
 * invalid, as "v1.2" is.
 */
#include "update/manifest/version_text.h"

#include <cstdint>
#include <optional>
#include <string>

namespace marlune {

namespace {

// The groups, dots, dash and longest tag add up to 5+1+5+1+5+1+20 = 38 characters, so this limit
// only turns long input away before it is scanned.
constexpr size_t kMaxVersionChars = 40;
constexpr size_t kMaxGroupDigits = 5;
constexpr size_t kMaxTagChars = 20;
// Digits read per number when comparing: enough for any 64-bit value we
// could meet, few enough that the sum cannot overflow.
constexpr size_t kMaxCompareDigits = 18;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsTagChar(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
}

struct ParsedVersion {
    uint64_t numbers[3] = {0, 0, 0};
    bool hasTag = false;
    std::string tag;
};

std::optional<ParsedVersion> ParseVersion(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
        text.remove_prefix(1);
    // The build suffix goes before the dash is looked for, or "1.2.3+a-b" would gain the tag "b".
    text = text.substr(0, text.find('+'));
    ParsedVersion v;
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        v.hasTag = true;
        v.tag = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
    }
    int read = 0;
    size_t pos = 0;
    while (read < 3 && pos < text.size()) {
        size_t digits = 0;
        uint64_t value = 0;
        while (pos < text.size() && IsDigit(text[pos]) && digits < kMaxCompareDigits) {
            value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0)
            break;
        v.numbers[read++] = value;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
        } else {
            // Anything but a dot after a number ends the reading without an error: "1.2x" gives
            // 1.2.0, while "1x" fails the two-number minimum below.
            break;
        }
    }
    if (read < 2)
        return std::nullopt;
    return v;
}

}  // namespace

bool IsValidVersionText(std::string_view text) {
    if (text.empty() || text.size() > kMaxVersionChars)
        return false;
    size_t pos = 0;
    for (int group = 0; group < 3; ++group) {
        if (group > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        const size_t start = pos;
        while (pos < text.size() && IsDigit(text[pos]))
            ++pos;
        if (pos == start || pos - start > kMaxGroupDigits)
            return false;
    }
    if (pos == text.size())
        return true;
    if (text[pos] != '-')
        return false;
    const std::string_view tag = text.substr(pos + 1);
    if (tag.empty() || tag.size() > kMaxTagChars)
        return false;
    for (char c : tag) {
        if (!IsTagChar(c))
            return false;
    }
    return true;
}

bool IsNewerVersion(std::string_view a, std::string_view b) {
    const auto va = ParseVersion(a);
    const auto vb = ParseVersion(b);
    if (!va || !vb)
        return false;
    // Numbers compare by value, so 1.10.0 is newer than 1.9.0 although its text sorts lower.
    for (int i = 0; i < 3; ++i) {
        if (va->numbers[i] != vb->numbers[i])
            return va->numbers[i] > vb->numbers[i];
    }
    if (va->hasTag != vb->hasTag)
        return !va->hasTag;
    return va->hasTag && va->tag > vb->tag;
}

}  // namespace marlune

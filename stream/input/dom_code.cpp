#include "stream/input/dom_code.h"

#include <array>

namespace marlune {

namespace {

constexpr uint8_t kExtended = 0x80;

struct NamedKey {
    std::string_view name;
    uint8_t key;
};

// Keys whose names follow no pattern.
constexpr std::array<NamedKey, 52> kNamedKeys{{
    {"Escape", 0x01},
    {"Minus", 0x0C},
    {"Equal", 0x0D},
    {"Backspace", 0x0E},
    {"Tab", 0x0F},
    {"BracketLeft", 0x1A},
    {"BracketRight", 0x1B},
    {"Enter", 0x1C},
    {"ControlLeft", 0x1D},
    {"Semicolon", 0x27},
    {"Quote", 0x28},
    {"Backquote", 0x29},
    {"ShiftLeft", 0x2A},
    {"Backslash", 0x2B},
    {"IntlHash", 0x2B},
    {"Comma", 0x33},
    {"Period", 0x34},
    {"Slash", 0x35},
    {"ShiftRight", 0x36},
    {"NumpadMultiply", 0x37},
    {"AltLeft", 0x38},
    {"Space", 0x39},
    {"CapsLock", 0x3A},
    {"Pause", 0x45},
    {"ScrollLock", 0x46},
    {"NumpadSubtract", 0x4A},
    {"NumpadAdd", 0x4E},
    {"NumpadDecimal", 0x53},
    {"IntlBackslash", 0x56},
    {"NumpadEqual", 0x59},
    {"IntlRo", 0x73},
    {"IntlYen", 0x7D},
    {"NumpadComma", 0x7E},
    {"NumpadEnter", kExtended | 0x1C},
    {"ControlRight", kExtended | 0x1D},
    {"NumpadDivide", kExtended | 0x35},
    {"PrintScreen", kExtended | 0x37},
    {"AltRight", kExtended | 0x38},
    {"NumLock", kExtended | 0x45},
    {"Home", kExtended | 0x47},
    {"ArrowUp", kExtended | 0x48},
    {"PageUp", kExtended | 0x49},
    {"ArrowLeft", kExtended | 0x4B},
    {"ArrowRight", kExtended | 0x4D},
    {"End", kExtended | 0x4F},
    {"ArrowDown", kExtended | 0x50},
    {"PageDown", kExtended | 0x51},
    {"Insert", kExtended | 0x52},
    {"Delete", kExtended | 0x53},
    {"MetaLeft", kExtended | 0x5B},
    {"MetaRight", kExtended | 0x5C},
    {"ContextMenu", kExtended | 0x5D},
}};

// Letter keys A to Z at their US positions.
constexpr uint8_t kLetterKeys[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// Numpad0 to Numpad9.
constexpr uint8_t kNumpadKeys[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

uint8_t FunctionKey(std::string_view code) {
    if (code.size() < 2 || code.size() > 3 || !IsDigit(code[1]) || code[1] == '0') {
        return 0;
    }
    int n = code[1] - '0';
    if (code.size() == 3) {
        if (!IsDigit(code[2])) {
            return 0;
        }
        n = n * 10 + (code[2] - '0');
    }
    if (n >= 1 && n <= 10) {
        return static_cast<uint8_t>(0x3B + n - 1);
    }
    if (n == 11) {
        return 0x57;
    }
    if (n == 12) {
        return 0x58;
    }
    if (n >= 13 && n <= 23) {
        return static_cast<uint8_t>(0x64 + n - 13);
    }
    if (n == 24) {
        return 0x76;
    }
    return 0;
}

}  // namespace

uint8_t DomCodeToScanCode(std::string_view code) {
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
        return kLetterKeys[code[3] - 'A'];
    }
    if (code.size() == 6 && code.starts_with("Digit") && IsDigit(code[5])) {
        return code[5] == '0' ? 0x0B : static_cast<uint8_t>(0x02 + (code[5] - '1'));
    }
    if (code.size() == 7 && code.starts_with("Numpad") && IsDigit(code[6])) {
        return kNumpadKeys[code[6] - '0'];
    }
    if (code.starts_with("F") && code.size() <= 3) {
        if (uint8_t k = FunctionKey(code)) {
            return k;
        }
    }
    for (const NamedKey& k : kNamedKeys) {
        if (k.name == code) {
            return k.key;
        }
    }
    return 0;
}

}  // namespace marlune

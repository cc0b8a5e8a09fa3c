#include "stream/input/dom_code.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/input/key_codes.h"

namespace marlune {
namespace {

TEST(DomCode, PatternsAndNames) {
    struct Case {
        const char* code;
        uint8_t key;
    } cases[] = {
        {"KeyA", 0x1E},    {"KeyZ", 0x2C},   {"Keya", 0},         {"KeyAB", 0},
        {"Digit1", 0x02},  {"Digit0", 0x0B}, {"Numpad0", 0x52},   {"Numpad9", 0x49},
        {"F1", 0x3B},      {"F10", 0x44},    {"F11", 0x57},       {"F12", 0x58},
        {"F13", 0x64},     {"F23", 0x6E},    {"F24", 0x76},       {"F25", 0},
        {"F0", 0},         {"F01", 0},       {"F1x", 0},          {"F", 0},
        {"NumLock", 0xC5}, {"Pause", 0x45},  {"IntlHash", 0x2B},  {"ContextMenu", 0xDD},
        {"escape", 0},     {"", 0},          {"MetaRight", 0xDC}, {"NumpadEnter", 0x9C},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DomCodeToScanCode(c.code), c.key) << c.code;
    }
}

// Every key a browser can name has a key code to be sent with.
TEST(DomCode, EveryKeyHasAKeyCode) {
    std::vector<std::string> names = {
        "Escape",         "Minus",        "Equal",         "Backspace",     "Tab",
        "BracketLeft",    "BracketRight", "Enter",         "ControlLeft",   "Semicolon",
        "Quote",          "Backquote",    "ShiftLeft",     "Backslash",     "IntlHash",
        "Comma",          "Period",       "Slash",         "ShiftRight",    "NumpadMultiply",
        "AltLeft",        "Space",        "CapsLock",      "Pause",         "ScrollLock",
        "NumpadSubtract", "NumpadAdd",    "NumpadDecimal", "IntlBackslash", "NumpadEqual",
        "IntlRo",         "IntlYen",      "NumpadComma",   "NumpadEnter",   "ControlRight",
        "NumpadDivide",   "PrintScreen",  "AltRight",      "NumLock",       "Home",
        "ArrowUp",        "PageUp",       "ArrowLeft",     "ArrowRight",    "End",
        "ArrowDown",      "PageDown",     "Insert",        "Delete",        "MetaLeft",
        "MetaRight",      "ContextMenu"};
    for (char c = 'A'; c <= 'Z'; ++c) {
        names.push_back(std::string("Key") + c);
    }
    for (char c = '0'; c <= '9'; ++c) {
        names.push_back(std::string("Digit") + c);
        names.push_back(std::string("Numpad") + c);
    }
    for (int f = 1; f <= 24; ++f) {
        names.push_back("F" + std::to_string(f));
    }
    for (const std::string& n : names) {
        const uint8_t key = DomCodeToScanCode(n);
        ASSERT_NE(key, 0) << n;
        const platform::KeyCodeEntry* e = platform::FindKeyByte(key);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(platform::FindEvdev(e->evdev), e) << n;
        EXPECT_EQ(platform::FindKeyName(e->name), e) << n;
    }
}

}  // namespace
}  // namespace marlune

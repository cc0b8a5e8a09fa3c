#pragma once

#include <cstdint>
#include <string_view>

namespace marlune::platform {

// One key as the injector names it (key byte: set-1 scan code, bit 7 for
// the E0 prefix; byte 45 is Pause and byte C5 NumLock), with its Linux
// input (evdev) code and the XKB names of its key. X key codes depend on
// the server's keycode set (evdev + 8 on most servers, the older xfree86
// numbers on some); the XKB names are the same in both.
struct KeyCodeEntry {
    uint8_t key;
    uint16_t evdev;
    std::string_view name;
    std::string_view altName;  // an older name some keycode sets use; may be empty
};

// The entry of a key byte or of an evdev code; null when there is none.
const KeyCodeEntry* FindKeyByte(uint8_t key);
const KeyCodeEntry* FindEvdev(uint16_t evdev);
// The entry whose XKB name (either one) is this; null when none.
const KeyCodeEntry* FindKeyName(std::string_view name);

inline uint16_t KeyByteToEvdev(uint8_t key) {
    const KeyCodeEntry* e = FindKeyByte(key);
    return e ? e->evdev : 0;
}
inline uint8_t EvdevToKeyByte(uint16_t evdev) {
    const KeyCodeEntry* e = FindEvdev(evdev);
    return e ? e->key : 0;
}

}  // namespace marlune::platform

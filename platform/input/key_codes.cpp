#include "platform/input/key_codes.h"

#include <array>

namespace marlune::platform {

namespace {

constexpr uint8_t kExtended = 0x80;

struct KeyPair {
    uint8_t key;
    uint16_t evdev;
};

// Where set 1 and evdev differ. From 01 to 58 (Escape to F12) evdev took
// the set-1 numbers, but for byte 45, which the injector sends for Pause.
constexpr std::array<KeyPair, 36> kPairs{{
    {0x45, 119},  // Pause
    {0x59, 117},  // NumpadEqual
    {0x64, 183},  // F13 ... F23 follow
    {0x65, 184},
    {0x66, 185},
    {0x67, 186},
    {0x68, 187},
    {0x69, 188},
    {0x6A, 189},
    {0x6B, 190},
    {0x6C, 191},
    {0x6D, 192},
    {0x6E, 193},
    {0x73, 89},               // IntlRo
    {0x76, 194},              // F24
    {0x7D, 124},              // IntlYen
    {0x7E, 121},              // NumpadComma
    {kExtended | 0x1C, 96},   // NumpadEnter
    {kExtended | 0x1D, 97},   // ControlRight
    {kExtended | 0x35, 98},   // NumpadDivide
    {kExtended | 0x37, 99},   // PrintScreen
    {kExtended | 0x38, 100},  // AltRight
    {kExtended | 0x45, 69},   // NumLock
    {kExtended | 0x47, 102},  // Home
    {kExtended | 0x48, 103},  // ArrowUp
    {kExtended | 0x49, 104},  // PageUp
    {kExtended | 0x4B, 105},  // ArrowLeft
    {kExtended | 0x4D, 106},  // ArrowRight
    {kExtended | 0x4F, 107},  // End
    {kExtended | 0x50, 108},  // ArrowDown
    {kExtended | 0x51, 109},  // PageDown
    {kExtended | 0x52, 110},  // Insert
    {kExtended | 0x53, 111},  // Delete
    {kExtended | 0x5B, 125},  // MetaLeft
    {kExtended | 0x5C, 126},  // MetaRight
    {kExtended | 0x5D, 127},  // ContextMenu
}};

// The set-1 bytes that are the same number in evdev.
constexpr uint8_t kLastIdentityKey = 0x58;
constexpr uint8_t kPauseKey = 0x45;
constexpr uint8_t kBlankKey = 0x54;  // SysRq's Alt form; evdev 84 is no key

}  // namespace

uint16_t KeyByteToEvdev(uint8_t key) {
    for (const KeyPair& p : kPairs) {
        if (p.key == key) {
            return p.evdev;
        }
    }
    if (key >= 1 && key <= kLastIdentityKey && key != kPauseKey && key != kBlankKey) {
        return key;
    }
    return 0;
}

uint8_t EvdevToKeyByte(uint16_t evdev) {
    for (const KeyPair& p : kPairs) {
        if (p.evdev == evdev) {
            return p.key;
        }
    }
    if (evdev >= 1 && evdev <= kLastIdentityKey && evdev != kPauseKey && evdev != kBlankKey) {
        return static_cast<uint8_t>(evdev);
    }
    return 0;
}

}  // namespace marlune::platform

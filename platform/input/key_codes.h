#pragma once

#include <cstdint>

namespace marlune::platform {

// The Linux input (evdev) code of a key byte (set-1 scan code, bit 7 for
// the E0 prefix); 0 when there is none. Byte 45 is Pause and byte C5
// NumLock, as the injector names them. X key codes are evdev codes + 8.
uint16_t KeyByteToEvdev(uint8_t key);
// The key byte of an evdev code; 0 when no key byte names it.
uint8_t EvdevToKeyByte(uint16_t evdev);

}  // namespace marlune::platform

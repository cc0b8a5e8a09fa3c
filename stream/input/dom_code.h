#pragma once

#include <cstdint>
#include <string_view>

namespace marlune {

// Key byte of a browser KeyboardEvent "code" name: the PC/AT scan code set 1
// value of the key in bits 0 to 6 and the E0 prefix in bit 7; 0 for a name
// that is no key. Names are case-sensitive.
uint8_t DomCodeToScanCode(std::string_view code);

// Key bytes the injector itself sends.
inline constexpr uint8_t kKeyEnter = 0x1C;
inline constexpr uint8_t kKeyTab = 0x0F;
inline constexpr uint8_t kKeyLeftShift = 0x2A;

}  // namespace marlune

#pragma once
// X key symbols as the design's virtual keys and characters.

#include <cstdint>
#include <string_view>
#include <vector>

namespace marlune::platform {

// The wheel's step in kWmMouseWheel, as the design counts a notch.
inline constexpr int16_t kWheelDelta = 120;

// The virtual key of a key symbol; 0 for one the front-ends don't use.
uint32_t VirtualKeyForKeysym(unsigned long keysym);
// The character a key press types (Latin-1 and the keypad); 0 for none.
uint32_t CharacterForKeysym(unsigned long keysym, bool producedText);
// The characters an input method typed, from its UTF-8: control
// characters and malformed sequences are left out.
std::vector<uint32_t> TypedCharacters(std::string_view utf8);

}  // namespace marlune::platform
